// The toasts of the messages after changes: PatternFly toast alerts in a live region, so that screen
// readers announce them; each goes away by itself after a while or when closed. The first screen
// shows none: this code comes once it is drawn (later.ts), or with the first message if sooner.
import './laterStyles';
import { Alert, AlertActionCloseButton, AlertGroup } from '@patternfly/react-core';
import { useLanguage } from './i18n';
import type { Note } from './notify';

const SHOWN_MS = 8000;

export function Toasts({ notes, onClose }: { notes: Note[]; onClose: (key: number) => void }) {
  const { t } = useLanguage();
  return (
    <AlertGroup isToast isLiveRegion aria-label={t('Messages')}>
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
