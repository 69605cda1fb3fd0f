export const UK: Readonly<Record<string, string>> = {};
