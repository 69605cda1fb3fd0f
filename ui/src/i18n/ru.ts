export const RU: Readonly<Record<string, string>> = {};
