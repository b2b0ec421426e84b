// What the first screen does not draw: the styles of dialogs, forms, messages and empty states, and
// the toasts' code. Asked for once the first screen is drawn, or by whatever needs it sooner.
type ToastsModule = typeof import('./Toasts');

let loading: Promise<ToastsModule> | null = null;
let markAsked: () => void = () => undefined;
const asked = new Promise<void>((resolve) => {
  markAsked = resolve;
});

/** Starts loading what comes after the first screen (once). */
export function loadLater(): Promise<ToastsModule> {
  markAsked();
  loading ??= import('./laterStyles').then(() => import('./Toasts'));
  return loading;
}

/** The toasts' module, once something has asked for what comes after the first screen. */
export function toastsWhenAsked(): Promise<ToastsModule> {
  return asked.then(loadLater);
}
