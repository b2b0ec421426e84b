// A dialog holding a form generated from a `gui` description that it loads first.
import { Alert, Modal, ModalBody, ModalHeader, Spinner } from '@patternfly/react-core';
import { useEffect, useState } from 'react';
import { errorText } from './errors';
import { GuiForm, type FormValues, type GuiField } from './GuiForm';
import { useLanguage } from './i18n';

interface Props {
  title: string;
  loadFields: () => Promise<unknown>;
  loadRecord?: () => Promise<FormValues>;
  submitLabel: string;
  onSubmit: (values: FormValues, record?: FormValues) => Promise<void>;
  onClose: () => void;
}

export function FormModal({ title, loadFields, loadRecord, submitLabel, onSubmit, onClose }: Props) {
  const { t } = useLanguage();
  const [fields, setFields] = useState<GuiField[] | null>(null);
  const [record, setRecord] = useState<FormValues | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    Promise.all([loadFields(), loadRecord ? loadRecord() : Promise.resolve(undefined)])
      .then(([description, current]) => {
        setRecord(current);
        setFields(description as GuiField[]);
      })
      .catch((failure) => setError(errorText(failure, t)));
    // loaded once, when the dialog opens
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <Modal isOpen variant="medium" onClose={onClose} aria-labelledby="form-modal-title">
      <ModalHeader title={title} labelId="form-modal-title" />
      <ModalBody>
        {error && <Alert variant="danger" isInline title={error} />}
        {!fields && !error && <Spinner aria-label={t('Loading')} />}
        {fields && (
          <GuiForm
            fields={fields}
            record={record}
            submitLabel={submitLabel}
            onSubmit={(values) => onSubmit(values, record)}
            onCancel={onClose}
          />
        )}
      </ModalBody>
    </Modal>
  );
}
