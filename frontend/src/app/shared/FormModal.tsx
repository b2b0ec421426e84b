// A dialog holding a form generated from a `gui` description that it loads first.
import './styles';
import { Modal, ModalBody, ModalHeader, Spinner } from '@patternfly/react-core';
import { useCallback, useEffect, useState } from 'react';
import { api } from '../../api/client';
import { errorText } from './errors';
import type { GroupSearch } from './GroupPicker';
import { GuiForm, type FormValues, type GuiField } from './GuiForm';
import { useLanguage } from './i18n';
import { LoadFailure } from './LoadFailure';

interface GroupEntry {
  id: string;
  name: string;
  type?: string;
}

/** The groups of a domain whose name holds the text, a page at a time (plain groups only, if asked). */
export function useGroupSearch(domainId: string, plainOnly: boolean): GroupSearch {
  return useCallback(
    async (text: string) => {
      const answer = (await api.get('/api/webui/authenticatiors/{auth_uuid}/groups/', {
        path: { auth_uuid: domainId },
        query: { search: text, limit: 20, offset: 0, ordering: 'name' },
      })) as unknown as { results: GroupEntry[] };
      return answer.results
        .filter((group) => !plainOnly || group.type !== 'meta')
        .map((group) => ({ id: group.id, text: group.name }));
    },
    [domainId, plainOnly],
  );
}

interface Props {
  title: string;
  loadFields: () => Promise<unknown>;
  loadRecord?: () => Promise<FormValues>;
  submitLabel: string;
  onSubmit: (values: FormValues, record?: FormValues) => Promise<void>;
  onClose: () => void;
  /** The domain whose groups the `groups` field searches. */
  domainId?: string;
  /** The `groups` field takes plain groups only (those of a user and of a meta group). */
  plainGroups?: boolean;
}

export function FormModal({
  title,
  loadFields,
  loadRecord,
  submitLabel,
  onSubmit,
  onClose,
  domainId,
  plainGroups = false,
}: Props) {
  const { t } = useLanguage();
  const [fields, setFields] = useState<GuiField[] | null>(null);
  const [record, setRecord] = useState<FormValues | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const searchGroups = useGroupSearch(domainId ?? '', plainGroups);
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
    <Modal isOpen variant="medium" onClose={onClose} aria-labelledby="form-modal-title">
      <ModalHeader title={title} labelId="form-modal-title" />
      <ModalBody>
        {error && <LoadFailure message={error} onRetry={() => setAttempt((count) => count + 1)} />}
        {!fields && !error && <Spinner aria-label={t('Loading')} />}
        {fields && (
          <GuiForm
            fields={fields}
            record={record}
            submitLabel={submitLabel}
            onSubmit={(values) => onSubmit(values, record)}
            onCancel={onClose}
            searchGroups={domainId ? searchGroups : undefined}
          />
        )}
      </ModalBody>
    </Modal>
  );
}
