export const ES: Readonly<Record<string, string>> = {};
