// The page-wide rules the bootstrap adds before the application mounts:
// the page fills the window, never scrolls, and takes the palette's
// background and text colours (with dark fallbacks, so no white flash).
export const basePageStyle = `html, body, #root {
  margin: 0;
  padding: 0;
  width: 100%;
  height: 100%;
  overflow: hidden;
  background-color: var(--app-bg, #1e1e1e);
  color: var(--app-text, #ffffff);
  font-family: 'Segoe UI', Tahoma, Geneva, Verdana, sans-serif;
}`

export function installBasePageStyle(doc: Document = document): HTMLStyleElement {
  const style = doc.createElement('style')
  style.textContent = basePageStyle
  doc.head.appendChild(style)
  return style
}
