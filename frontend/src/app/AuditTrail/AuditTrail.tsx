import { FormSelect, FormSelectOption, PageSection, TextInput, Title, ToolbarItem } from '@patternfly/react-core';
import { useEffect, useState } from 'react';
import { api, type Answer, type Query } from '../../api/client';
import type { operations } from '../../api/schema';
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
  'refused',
];
const OBJECT_CLASSES: NonNullable<AuditFilters['object_class']>[] = ['Authenticator', 'Group', 'User'];

// How an action reads (the API's own words are its codes).
const ACTION_TEXTS: Record<string, string> = { sign_in: 'sign-in', sign_in_failed: 'failed sign-in' };
const actionText = (action: string) => ACTION_TEXTS[action] ?? action;

/** A local date and time from the picker as the API's ISO moment. */
function moment(value: string): string | undefined {
  return value ? new Date(value).toISOString() : undefined;
}

export function AuditTrail() {
  const { t, language } = useLanguage();
  const [filters, setFilters] = useState<Query>({});
  const [period, setPeriod] = useState({ since: '', until: '' });
  const set = (name: string, value: string) => setFilters((current) => ({ ...current, [name]: value || undefined }));
  // typed filters are asked for once the typing pauses, not at every key
  const [settled, setSettled] = useState<Query>({});
  useEffect(() => {
    const timer = setTimeout(() => setSettled(filters), 300);
    return () => clearTimeout(timer);
  }, [filters]);
  const query: Query = { ...settled, since: moment(period.since), until: moment(period.until) };
  const bound = (name: 'since' | 'until', label: string) => (
    <ToolbarItem>
      <TextInput
        type="datetime-local"
        aria-label={label}
        id={`filter-${name}`}
        value={period[name]}
        onChange={(_, value) => setPeriod((current) => ({ ...current, [name]: value }))}
      />
    </ToolbarItem>
  );
  const choice = (name: string, label: string, options: string[], text = (option: string) => option) => (
    <ToolbarItem>
      <FormSelect
        aria-label={label}
        id={`filter-${name}`}
        value={String(filters[name] ?? '')}
        onChange={(_, value) => set(name, value)}
      >
        <FormSelectOption value="" label={`${label}: ${t('any')}`} />
        {options.map((option) => (
          <FormSelectOption key={option} value={option} label={t(text(option))} />
        ))}
      </FormSelect>
    </ToolbarItem>
  );
  const text = (name: string, label: string) => (
    <ToolbarItem>
      <TextInput
        aria-label={label}
        id={`filter-${name}`}
        placeholder={label}
        value={String(filters[name] ?? '')}
        onChange={(_, value) => set(name, value)}
      />
    </ToolbarItem>
  );
  return (
    <>
      <PageSection>
        <Title headingLevel="h1">{t('Audit trail')}</Title>
      </PageSection>
      <PageSection>
        <PagedTable<AuditEvent>
          label={t('Audit trail')}
          searchable={false}
          filters={query}
          load={(query) => api.get('/api/webui/audit/', { query })}
          rowKey={(event) => String(event.id)}
          toolbar={
            <>
              {choice('action', t('Action'), ACTIONS, actionText)}
              {choice('object_class', t('Object class'), OBJECT_CLASSES)}
              {text('operator', t('Operator'))}
              {text('operator_domain', t('Operator domain'))}
              {bound('since', t('From'))}
              {bound('until', t('Until'))}
            </>
          }
          columns={[
            { title: t('Time'), cell: (event) => formatMoment(event.created, language) },
            { title: t('Operator'), cell: (event) => `${event.operator} (${event.operator_domain})` },
            { title: t('Address'), cell: (event) => event.client_ip },
            { title: t('Action'), cell: (event) => t(actionText(event.action)) },
            { title: t('Object class'), cell: (event) => t(event.object_class) },
            { title: t('Object'), cell: (event) => event.object_name },
          ]}
        />
      </PageSection>
    </>
  );
}
