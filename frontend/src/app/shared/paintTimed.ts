/** Has the browser note when the element is first painted (Element Timing): bench/frontend_timing.py
 * takes the dashboard's first render from these entries. The browser credits a text to the block
 * that holds it, so the mark goes on a block element. */
export const paintTimed = (name: string) => ({ elementtiming: name });
