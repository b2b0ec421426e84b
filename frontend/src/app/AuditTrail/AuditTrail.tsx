import {
  Button,
  Flex,
  FlexItem,
  Form,
  FormGroup,
  FormSelect,
  FormSelectOption,
  PageSection,
  TextInput,
  Title,
} from '@patternfly/react-core';
import { useEffect, useRef, useState } from 'react';
import { useSearchParams } from 'react-router-dom';
import { api, type Answer, type Query } from '../../api/client';
import type { operations } from '../../api/schema';
import { ExportButton } from '../shared/ExportButton';
import { formatMoment } from '../shared/format';
import { useLanguage } from '../shared/i18n';
import { PagedTable } from '../shared/PagedTable';

type AuditEvent = Answer<'/api/webui/audit/'>['results'][number];
type AuditFilters = NonNullable<operations['webui_audit_list']['parameters']['query']>;

// The choices the API's description lists (the compiler checks each against it).
const ACTIONS: NonNullable<AuditFilters['action']>[] = [
  'create',
  'read',
  'update',
  'delete',
  'sign_in',
  'sign_in_failed',
  'sign_in_throttled',
  'refused',
  'sessions_ended',
  'otp_enrolled',
  'otp_removed',
  'otp_failed',
  'lock_out_lifted',
];
const OBJECT_CLASSES: NonNullable<AuditFilters['object_class']>[] = ['Authenticator', 'Group', 'User', 'Role'];

// How an action reads (the API's own words are its codes).
const ACTION_TEXTS: Record<string, string> = {
  sign_in: 'sign-in',
  sign_in_failed: 'failed sign-in',
  sign_in_throttled: 'sign-in held back',
  sessions_ended: 'sessions ended',
  otp_enrolled: 'second factor set up',
  otp_removed: 'second factor removed',
  otp_failed: 'wrong code',
  lock_out_lifted: 'lock-out lifted',
};
const actionText = (action: string) => ACTION_TEXTS[action] ?? action;

/** A value before or after a change, as the audit trail shows it. */
function shownValue(value: unknown, t: (text: string) => string): string {
  if (value === null || value === undefined) return '—';
  if (Array.isArray(value)) return value.length ? value.join(', ') : '∅';
  if (typeof value === 'boolean') return value ? t('Yes') : t('No');
  return String(value) === '' ? '""' : String(value);
}

/** What a change changed: each field with its value before and after. */
function Changes({ changes }: { changes: AuditEvent['changes'] }) {
  const { t } = useLanguage();
  const fields = Object.entries(changes ?? {});
  if (!fields.length) return <>—</>;
  return (
    <ul className="audit-changes" data-testid="audit-changes">
      {fields.map(([field, [before, after]]) => (
        <li key={field}>
          <code>{field}</code>: {shownValue(before, t)} → {shownValue(after, t)}
        </li>
      ))}
    </ul>
  );
}

/** A local date and time from the picker as the API's ISO moment (none for a text that is no date). */
function moment(value: string): string | undefined {
  const time = new Date(value);
  return value && !Number.isNaN(time.getTime()) ? time.toISOString() : undefined;
}

const NO_FILTERS = {
  action: '',
  object_class: '',
  operator: '',
  operator_domain: '',
  object_id: '',
  since: '',
  until: '',
};
type Filters = typeof NO_FILTERS;
type FilterName = keyof Filters;
const FILTER_NAMES = Object.keys(NO_FILTERS) as FilterName[];
// the values a choice may take from the address; another is no filter
const OFFERED: Partial<Record<FilterName, string[]>> = { action: ACTIONS, object_class: OBJECT_CLASSES };
const filterKey = (filters: Filters) => JSON.stringify(FILTER_NAMES.map((name) => filters[name]));

/** The filters that the address holds (so that Back and reload keep them), and a way to change them
 * there. A change of the filters starts the listing at its first page again. */
function useAddressFilters(): [Filters, (next: Filters) => void] {
  const [params, setParams] = useSearchParams();
  const read = (name: FilterName) => {
    const value = params.get(name) ?? '';
    return OFFERED[name] && !OFFERED[name].includes(value) ? '' : value;
  };
  const filters = Object.fromEntries(FILTER_NAMES.map((name) => [name, read(name)])) as Filters;
  const settle = (next: Filters) => {
    if (FILTER_NAMES.every((name) => next[name] === filters[name])) return;
    setParams((current) => {
      const merged = new URLSearchParams(current);
      for (const name of FILTER_NAMES) {
        if (next[name]) merged.set(name, next[name]);
        else merged.delete(name);
      }
      merged.delete('page');
      return merged;
    });
  };
  return [filters, settle];
}

export function AuditTrail() {
  const { t, language } = useLanguage();
  const [settled, settleInAddress] = useAddressFilters();
  const settledKey = filterKey(settled);
  // what the form shows: the address's filters, and what is being typed
  const [filters, setFilters] = useState(settled);
  const set = (name: FilterName, value: string) => setFilters((current) => ({ ...current, [name]: value }));
  // Back and Forward bring the address's filters into the form (the form's own changes are there)
  const shownKey = useRef(settledKey);
  const settle = (next: Filters) => {
    shownKey.current = filterKey(next);
    settleInAddress(next);
  };
  useEffect(() => {
    if (shownKey.current === settledKey) return;
    shownKey.current = settledKey;
    setFilters(settled);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settledKey]);
  // typed filters are asked for once the typing pauses, not at every key
  useEffect(() => {
    const timer = setTimeout(() => settle(filters), 300);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [filters]);
  const query: Query = {
    action: settled.action || undefined,
    object_class: settled.object_class || undefined,
    operator: settled.operator || undefined,
    operator_domain: settled.operator_domain || undefined,
    object_id: settled.object_id || undefined,
    since: moment(settled.since),
    until: moment(settled.until),
  };
  const filtered = Object.values(filters).some(Boolean);

  const group = (name: FilterName, label: string, control: JSX.Element) => (
    <FlexItem>
      <FormGroup label={label} fieldId={`filter-${name}`}>
        {control}
      </FormGroup>
    </FlexItem>
  );
  const choice = (name: FilterName, label: string, options: string[], text = (option: string) => option) =>
    group(
      name,
      label,
      <FormSelect id={`filter-${name}`} value={filters[name]} onChange={(_, value) => set(name, value)}>
        <FormSelectOption value="" label={t('any')} />
        {options.map((option) => (
          <FormSelectOption key={option} value={option} label={t(text(option))} />
        ))}
      </FormSelect>,
    );
  const input = (name: FilterName, label: string, type: 'text' | 'datetime-local' = 'text') =>
    group(
      name,
      label,
      <TextInput id={`filter-${name}`} type={type} value={filters[name]} onChange={(_, value) => set(name, value)} />,
    );

  return (
    <>
      <PageSection>
        <Title headingLevel="h1">{t('Audit trail')}</Title>
      </PageSection>
      <PageSection aria-label={t('Filters')}>
        <Form
          className="audit-filters"
          onSubmit={(event) => {
            event.preventDefault();
            settle(filters);
          }}
        >
          <Flex alignItems={{ default: 'alignItemsFlexEnd' }} spaceItems={{ default: 'spaceItemsMd' }}>
            {choice('action', t('Action'), ACTIONS, actionText)}
            {choice('object_class', t('Object class'), OBJECT_CLASSES)}
            {input('operator', t('Operator'))}
            {input('operator_domain', t('Operator domain'))}
            {input('object_id', t('Object ID'))}
            {input('since', t('From'), 'datetime-local')}
            {input('until', t('Until'), 'datetime-local')}
            <FlexItem>
              <Button
                variant="link"
                isDisabled={!filtered}
                onClick={() => {
                  setFilters(NO_FILTERS);
                  settle(NO_FILTERS);
                }}
              >
                {t('Reset the filters')}
              </Button>
            </FlexItem>
            <FlexItem>
              <ExportButton
                path="/api/webui/audit/export.csv"
                query={query}
                filename="audit.csv"
                done={t('The audit trail was exported.')}
              />
            </FlexItem>
          </Flex>
        </Form>
      </PageSection>
      <PageSection aria-label={t('Audit trail')}>
        <PagedTable<AuditEvent>
          label={t('Audit trail')}
          searchable={false}
          filters={query}
          load={(query) => api.get('/api/webui/audit/', { query })}
          rowKey={(event) => String(event.id)}
          columns={[
            { title: t('Time'), cell: (event) => formatMoment(event.created, language) },
            { title: t('Operator'), cell: (event) => `${event.operator} (${event.operator_domain})` },
            { title: t('Address'), cell: (event) => event.client_ip },
            {
              title: t('Action'),
              // repeats within a minute are one entry with their count
              cell: (event) =>
                event.count > 1 ? `${t(actionText(event.action))} × ${event.count}` : t(actionText(event.action)),
            },
            { title: t('Object class'), cell: (event) => t(event.object_class) },
            { title: t('Object'), cell: (event) => event.object_name },
            { title: t('Changes'), cell: (event) => <Changes changes={event.changes} /> },
          ]}
        />
      </PageSection>
    </>
  );
}
