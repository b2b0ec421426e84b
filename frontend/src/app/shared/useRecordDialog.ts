// What a screen with record dialogs (creation, change, deletion) keeps: the open dialog, the
// version that reloads the screen's answers after a change, and the ending of a change: the
// dialog closes, the change is confirmed in a message, the screen reloads (or, after a deletion on
// the record's own page, goes where `leave` says).
import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { useNotify } from './notify';

export function useRecordDialog<Dialog extends { kind: string }>(leave?: string) {
  const notify = useNotify();
  const navigate = useNavigate();
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [version, setVersion] = useState(0);
  const refresh = () => setVersion((count) => count + 1);
  const done = (message: string) => {
    const deleted = dialog?.kind === 'delete';
    setDialog(null);
    notify(message);
    if (deleted && leave) navigate(leave);
    else refresh();
  };
  return { dialog, setDialog, version, refresh, done };
}
