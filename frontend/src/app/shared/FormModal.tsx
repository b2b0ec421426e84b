// A dialog holding a form generated from a `gui` description that it loads first.
import './styles';
import { Modal, ModalBody, ModalHeader, Spinner } from '@patternfly/react-core';
import { useEffect, useState } from 'react';
import { errorText } from './errors';
import { GuiForm, type FormValues, type GuiField } from './GuiForm';
import { useLanguage } from './i18n';
import { LoadFailure } from './LoadFailure';

/** The query of a form description whose long choice lists (the domain's groups) are searched as the
 * operator types: only the groups that the record being changed holds come with it, by name. */
export function searchedChoices(record?: string) {
  return { query: { choices: 'search', record } };
}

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
  const [attempt, setAttempt] = useState(0);
  // once the form is there, the first field has the focus (not the dialog's Close)
  useEffect(() => {
    if (fields) document.querySelector<HTMLElement>('#form-modal-body :is(input, select, textarea)')?.focus();
  }, [fields]);
  useEffect(() => {
    setError(null);
    Promise.all([loadFields(), loadRecord ? loadRecord() : Promise.resolve(undefined)])
      .then(([description, current]) => {
        setRecord(current);
        setFields(description as GuiField[]);
      })
      .catch((failure) => setError(errorText(failure, t)));
    // loaded when the dialog opens, and again on Retry
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [attempt]);
  return (
    <Modal isOpen variant="medium" onClose={onClose} aria-labelledby="form-modal-title" id="form-modal">
      <ModalHeader title={title} labelId="form-modal-title" />
      <ModalBody id="form-modal-body">
        {error && <LoadFailure message={error} onRetry={() => setAttempt((count) => count + 1)} />}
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
