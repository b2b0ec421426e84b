// The toasts of the messages after changes: PatternFly toast alerts, each gone by itself after a
// while or when closed. Loaded with the first message (the first screen has none); the messages
// are announced by the live region that the provider keeps (see notify.tsx).
import './laterStyles';
import { Alert, AlertActionCloseButton, AlertGroup } from '@patternfly/react-core';
import { useLanguage } from './i18n';
import type { Note } from './notify';

const SHOWN_MS = 8000;

export function Toasts({ notes, onClose }: { notes: Note[]; onClose: (key: number) => void }) {
  const { t } = useLanguage();
  return (
    <AlertGroup isToast aria-label={t('Messages')}>
      {notes.map((note) => (
        <Alert
          component="p"
          key={note.key}
          variant={note.variant}
          title={note.title}
          timeout={SHOWN_MS}
          onTimeout={() => onClose(note.key)}
          actionClose={<AlertActionCloseButton title={t('Close')} onClose={() => onClose(note.key)} />}
          data-testid="notification"
        />
      ))}
    </AlertGroup>
  );
}
