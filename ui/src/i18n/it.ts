export const IT: Readonly<Record<string, string>> = {};
