export const PT: Readonly<Record<string, string>> = {};
