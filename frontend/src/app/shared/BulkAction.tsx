// An action on the rows chosen in a table: asked first, with their number, then done row by row;
// the answer tells how many were done and why the others were refused.
import { Alert, Button, Modal, ModalBody, ModalFooter, ModalHeader, ToolbarItem } from '@patternfly/react-core';
import { useState } from 'react';
import { errorText } from './errors';
import { useLanguage } from './i18n';
import { useNotify } from './notify';

export interface Bulk<Row> {
  /** The button's text. */
  label: string;
  /** The question, with {count}. */
  question: string;
  /** The message once done, with {count}. */
  done: string;
  danger?: boolean;
  run: (row: Row) => Promise<unknown>;
  /** The chosen rows it may act on (the others are left alone); all when not given. */
  allows?: (row: Row) => boolean;
}

export function BulkActions<Row>({
  chosen,
  actions,
  onDone,
}: {
  chosen: Row[];
  actions: Bulk<Row>[];
  onDone: () => void;
}) {
  const { t } = useLanguage();
  const notify = useNotify();
  const [asked, setAsked] = useState<Bulk<Row> | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const count = chosen.length;
  const rowsOf = (action: Bulk<Row>) => (action.allows ? chosen.filter(action.allows) : chosen);

  const confirm = async (action: Bulk<Row>) => {
    setBusy(true);
    setError(null);
    // one after the other: each change is a transaction of its own, and the server is not flooded
    const failed: unknown[] = [];
    const rows = rowsOf(action);
    for (const row of rows) {
      try {
        await action.run(row);
      } catch (failure) {
        failed.push(failure);
      }
    }
    const succeeded = rows.length - failed.length;
    setBusy(false);
    if (succeeded > 0) notify(t(action.done, { count: succeeded }));
    if (failed.length > 0) {
      const reason = errorText(failed[0], t);
      notify(t('{count} not done: {reason}', { count: failed.length, reason }), 'danger');
    }
    setAsked(null);
    onDone();
  };

  return (
    <>
      <ToolbarItem>
        <span className="pf-v6-u-mr-sm" data-testid="chosen-count">
          {t('{count} chosen', { count })}
        </span>
        {actions.map((action) => (
          <Button
            key={action.label}
            variant={action.danger ? 'danger' : 'secondary'}
            size="sm"
            className="pf-v6-u-mr-xs"
            isDisabled={rowsOf(action).length === 0}
            onClick={() => setAsked(action)}
          >
            {action.label}
          </Button>
        ))}
      </ToolbarItem>
      {asked && (
        <Modal
          isOpen
          variant="small"
          onClose={() => setAsked(null)}
          aria-labelledby="bulk-title"
          elementToFocus="#bulk-cancel"
        >
          <ModalHeader
            title={t(asked.question, { count: rowsOf(asked).length })}
            titleIconVariant={asked.danger ? 'warning' : undefined}
            labelId="bulk-title"
          />
          <ModalBody>
            {error && <Alert component="p" variant="danger" isInline title={error} />}
            {asked.danger
              ? t('This cannot be undone.')
              : t('Each row is changed on its own; a refused one stays as it is.')}
          </ModalBody>
          <ModalFooter>
            <Button
              variant={asked.danger ? 'danger' : 'primary'}
              onClick={() => void confirm(asked)}
              isLoading={busy}
              isDisabled={busy}
            >
              {asked.label}
            </Button>
            <Button variant="link" onClick={() => setAsked(null)} id="bulk-cancel">
              {t('Cancel')}
            </Button>
          </ModalFooter>
        </Modal>
      )}
    </>
  );
}
