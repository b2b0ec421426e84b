import { Alert, Button, Modal, ModalBody, ModalFooter, ModalHeader } from '@patternfly/react-core';
import { useState } from 'react';
import { errorText } from '../shared/errors';
import { useLanguage } from '../shared/i18n';

interface Props {
  title: string;
  text: string;
  confirmLabel: string;
  onConfirm: () => Promise<void>;
  onClose: () => void;
}

/** Asks before sessions are ended; the API's refusal is shown in the dialog. */
export function ConfirmEnd({ title, text, confirmLabel, onConfirm, onClose }: Props) {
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
    <Modal isOpen variant="small" onClose={onClose} aria-labelledby="confirm-end-title">
      <ModalHeader title={title} titleIconVariant="warning" labelId="confirm-end-title" />
      <ModalBody>
        {error && <Alert variant="danger" isInline title={error} data-testid="confirm-error" />}
        {text}
      </ModalBody>
      <ModalFooter>
        <Button variant="danger" onClick={() => void confirm()} isLoading={busy} isDisabled={busy}>
          {confirmLabel}
        </Button>
        <Button variant="link" onClick={onClose}>
          {t('Cancel')}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
