// Success messages after a change, shown as toasts (Toasts.tsx, loaded with the first one) and
// announced to screen readers by a live region that is there from the start.
import { createContext, lazy, Suspense, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';

type Variant = 'success' | 'warning' | 'danger' | 'info';
export interface Note {
  key: number;
  title: string;
  variant: Variant;
}
type Notify = (title: string, variant?: Variant) => void;

const NotifyContext = createContext<Notify>(() => undefined);
const Toasts = lazy(() => import('./Toasts').then((module) => ({ default: module.Toasts })));
let serial = 0;

export function NotifyProvider({ children }: { children: ReactNode }) {
  const [notes, setNotes] = useState<Note[]>([]);
  const close = useCallback((key: number) => setNotes((current) => current.filter((note) => note.key !== key)), []);
  const notify = useCallback<Notify>((title, variant = 'success') => {
    serial += 1;
    setNotes((current) => [...current.slice(-3), { key: serial, title, variant }]);
  }, []);
  const value = useMemo(() => notify, [notify]);
  const latest = notes[notes.length - 1];
  return (
    <NotifyContext.Provider value={value}>
      {children}
      <div className="pf-v6-screen-reader" aria-live="polite" aria-atomic="true">
        {latest?.title}
      </div>
      {notes.length > 0 && (
        <Suspense fallback={null}>
          <Toasts notes={notes} onClose={close} />
        </Suspense>
      )}
    </NotifyContext.Provider>
  );
}

export function useNotify(): Notify {
  return useContext(NotifyContext);
}
