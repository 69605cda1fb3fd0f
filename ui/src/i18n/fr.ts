export const FR: Readonly<Record<string, string>> = {};
