// Success messages after a change: PatternFly toast alerts in a live region, so that screen readers
// announce them; each goes away by itself after a while or when closed.
import { Alert, AlertActionCloseButton, AlertGroup } from '@patternfly/react-core';
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { useLanguage } from './i18n';

type Variant = 'success' | 'warning' | 'danger' | 'info';
interface Note {
  key: number;
  title: string;
  variant: Variant;
}
type Notify = (title: string, variant?: Variant) => void;

const NotifyContext = createContext<Notify>(() => undefined);
const SHOWN_MS = 8000;
let serial = 0;

export function NotifyProvider({ children }: { children: ReactNode }) {
  const { t } = useLanguage();
  const [notes, setNotes] = useState<Note[]>([]);
  const close = useCallback((key: number) => setNotes((current) => current.filter((note) => note.key !== key)), []);
  const notify = useCallback<Notify>((title, variant = 'success') => {
    serial += 1;
    setNotes((current) => [...current.slice(-3), { key: serial, title, variant }]);
  }, []);
  const value = useMemo(() => notify, [notify]);
  return (
    <NotifyContext.Provider value={value}>
      {children}
      <AlertGroup isToast isLiveRegion aria-label={t('Messages')}>
        {notes.map((note) => (
          <Alert
            component="p"
            key={note.key}
            variant={note.variant}
            title={note.title}
            timeout={SHOWN_MS}
            onTimeout={() => close(note.key)}
            actionClose={<AlertActionCloseButton title={t('Close')} onClose={() => close(note.key)} />}
            data-testid="notification"
          />
        ))}
      </AlertGroup>
    </NotifyContext.Provider>
  );
}

export function useNotify(): Notify {
  return useContext(NotifyContext);
}
