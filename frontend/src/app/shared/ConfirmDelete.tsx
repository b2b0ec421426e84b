import { Alert, Button, Modal, ModalBody, ModalFooter, ModalHeader } from '@patternfly/react-core';
import { useState } from 'react';
import { errorText } from './errors';
import { useLanguage } from './i18n';

interface Props {
  what?: string;
  onConfirm: () => Promise<void>;
  onClose: () => void;
  /** For another irreversible action than a deletion: its question, its text and its button. */
  title?: string;
  text?: string;
  confirmLabel?: string;
}

/** Asks before a deletion (or another irreversible action); the API's refusal is shown in the dialog. */
export function ConfirmDelete({ what, onConfirm, onClose, title, text, confirmLabel }: Props) {
  const { t } = useLanguage();
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    setBusy(true);
    try {
      await onConfirm();
    } catch (failure) {
      setError(errorText(failure, t));
      setBusy(false);
    }
  };
  return (
    // the first focus is on Cancel: neither the dialog's Close nor the irreversible action
    <Modal
      isOpen
      variant="small"
      onClose={onClose}
      aria-labelledby="confirm-delete-title"
      elementToFocus="#confirm-delete-cancel"
    >
      <ModalHeader
        title={title ?? t('Delete {what}?', { what: what ?? '' })}
        titleIconVariant="warning"
        labelId="confirm-delete-title"
      />
      <ModalBody>
        {error && <Alert component="p" variant="danger" isInline title={error} data-testid="confirm-error" />}
        {text ?? t('This cannot be undone.')}
      </ModalBody>
      <ModalFooter>
        <Button variant="danger" onClick={() => void confirm()} isLoading={busy} isDisabled={busy}>
          {confirmLabel ?? t('Delete')}
        </Button>
        <Button variant="link" onClick={onClose} id="confirm-delete-cancel">
          {t('Cancel')}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
