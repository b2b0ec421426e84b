// A row of a record's description list: what stands, and an action on it when the API allows one,
// done once the operator confirms it in a dialog (a failure is shown there and the dialog stays).
import {
  Alert,
  Button,
  DescriptionListDescription,
  DescriptionListGroup,
  DescriptionListTerm,
  Modal,
  ModalBody,
  ModalFooter,
  ModalHeader,
} from '@patternfly/react-core';
import { useState, type ReactNode } from 'react';
import { errorText } from './errors';
import { useLanguage } from './i18n';

export interface RowAction {
  /** The id of the dialog's parts. */
  id: string;
  /** The link's text beside the row. */
  offer: string;
  title: string;
  text: string;
  confirm: string;
  /** A destructive action: a danger button, a warning, and the focus on Cancel. */
  danger?: boolean;
  run: () => Promise<void>;
}

interface Props {
  term: string;
  testId: string;
  children: ReactNode;
  action?: RowAction | null;
}

export function ConfirmedRow({ term, testId, children, action }: Props) {
  const { t } = useLanguage();
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const close = () => {
    setAsking(false);
    setError(null);
  };
  const confirm = async (run: () => Promise<void>) => {
    setBusy(true);
    try {
      await run();
      close();
    } catch (failure) {
      setError(errorText(failure, t));
    } finally {
      setBusy(false);
    }
  };
  return (
    <DescriptionListGroup>
      <DescriptionListTerm>{term}</DescriptionListTerm>
      <DescriptionListDescription data-testid={testId}>
        {children}
        {action && (
          <Button variant="link" isInline className="pf-v6-u-ml-sm" onClick={() => setAsking(true)}>
            {action.offer}
          </Button>
        )}
        {action && asking && (
          <Modal
            isOpen
            variant="small"
            onClose={close}
            aria-labelledby={`${action.id}-title`}
            elementToFocus={action.danger ? `#${action.id}-cancel` : undefined}
          >
            <ModalHeader
              title={action.title}
              titleIconVariant={action.danger ? 'warning' : undefined}
              labelId={`${action.id}-title`}
            />
            <ModalBody>
              {error && <Alert variant="danger" isInline component="p" title={error} role="alert" />}
              {action.text}
            </ModalBody>
            <ModalFooter>
              <Button
                variant={action.danger ? 'danger' : 'primary'}
                isLoading={busy}
                isDisabled={busy}
                onClick={() => void confirm(action.run)}
              >
                {action.confirm}
              </Button>
              <Button variant="link" onClick={close} id={`${action.id}-cancel`}>
                {t('Cancel')}
              </Button>
            </ModalFooter>
          </Modal>
        )}
      </DescriptionListDescription>
    </DescriptionListGroup>
  );
}
