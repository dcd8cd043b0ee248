// The glyph table the build cuts from the icon sets (tools/icons.js).
declare module 'virtual:icons' {
  const icons: Record<string, { body: string; width: number; height: number }>;
  export default icons;
}
