// Success messages after a change, shown as toasts (Toasts.tsx, whose code comes after the first
// screen: see later.ts).
import { createContext, lazy, Suspense, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { loadLater, toastsWhenAsked } from './later';

type Variant = 'success' | 'warning' | 'danger' | 'info';
export interface Note {
  key: number;
  title: string;
  variant: Variant;
}
type Notify = (title: string, variant?: Variant) => void;

const NotifyContext = createContext<Notify>(() => undefined);
const Toasts = lazy(() => toastsWhenAsked().then((module) => ({ default: module.Toasts })));
let serial = 0;

export function NotifyProvider({ children }: { children: ReactNode }) {
  const [notes, setNotes] = useState<Note[]>([]);
  const close = useCallback((key: number) => setNotes((current) => current.filter((note) => note.key !== key)), []);
  const notify = useCallback<Notify>((title, variant = 'success') => {
    serial += 1;
    setNotes((current) => [...current.slice(-3), { key: serial, title, variant }]);
    void loadLater();
  }, []);
  const value = useMemo(() => notify, [notify]);
  return (
    <NotifyContext.Provider value={value}>
      {children}
      <Suspense fallback={null}>
        <Toasts notes={notes} onClose={close} />
      </Suspense>
    </NotifyContext.Provider>
  );
}

export function useNotify(): Notify {
  return useContext(NotifyContext);
}
