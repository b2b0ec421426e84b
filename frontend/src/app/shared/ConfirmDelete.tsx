import { Alert, Button, Modal, ModalBody, ModalFooter, ModalHeader } from '@patternfly/react-core';
import { useState } from 'react';
import { errorText } from './errors';
import { useLanguage } from './i18n';

interface Props {
  what: string;
  onConfirm: () => Promise<void>;
  onClose: () => void;
}

/** Asks before a deletion; the API's refusal is shown in the dialog. */
export function ConfirmDelete({ what, onConfirm, onClose }: Props) {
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
    <Modal isOpen variant="small" onClose={onClose} aria-labelledby="confirm-delete-title">
      <ModalHeader title={t('Delete {what}?', { what })} titleIconVariant="warning" labelId="confirm-delete-title" />
      <ModalBody>
        {error && <Alert variant="danger" isInline title={error} />}
        {t('This cannot be undone.')}
      </ModalBody>
      <ModalFooter>
        <Button variant="danger" onClick={() => void confirm()} isLoading={busy} isDisabled={busy}>
          {t('Delete')}
        </Button>
        <Button variant="link" onClick={onClose}>
          {t('Cancel')}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
