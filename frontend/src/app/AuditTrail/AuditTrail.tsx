import { FormSelect, FormSelectOption, PageSection, TextInput, Title, ToolbarItem } from '@patternfly/react-core';
import { useState } from 'react';
import { api, type Answer, type Query } from '../../api/client';
import { formatMoment } from '../shared/format';
import { useLanguage } from '../shared/i18n';
import { PagedTable } from '../shared/PagedTable';

type AuditEvent = Answer<'/api/webui/audit/'>['results'][number];

const ACTIONS = ['create', 'read', 'update', 'delete'];
const OBJECT_CLASSES = ['Group', 'User'];

export function AuditTrail() {
  const { t, language } = useLanguage();
  const [filters, setFilters] = useState<Query>({});
  const set = (name: string, value: string) => setFilters((current) => ({ ...current, [name]: value || undefined }));
  const choice = (name: string, label: string, options: string[]) => (
    <ToolbarItem>
      <FormSelect
        aria-label={label}
        id={`filter-${name}`}
        value={String(filters[name] ?? '')}
        onChange={(_, value) => set(name, value)}
      >
        <FormSelectOption value="" label={`${label}: ${t('any')}`} />
        {options.map((option) => (
          <FormSelectOption key={option} value={option} label={t(option)} />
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
          filters={filters}
          load={(query) => api.get('/api/webui/audit/', { query })}
          rowKey={(event) => String(event.id)}
          toolbar={
            <>
              {choice('action', t('Action'), ACTIONS)}
              {choice('object_class', t('Object class'), OBJECT_CLASSES)}
              {text('operator', t('Operator'))}
              {text('operator_domain', t('Operator domain'))}
            </>
          }
          columns={[
            { title: t('Time'), cell: (event) => formatMoment(event.created, language) },
            { title: t('Operator'), cell: (event) => `${event.operator} (${event.operator_domain})` },
            { title: t('Address'), cell: (event) => event.client_ip },
            { title: t('Action'), cell: (event) => t(event.action) },
            { title: t('Object class'), cell: (event) => t(event.object_class) },
            { title: t('Object'), cell: (event) => event.object_name },
          ]}
        />
      </PageSection>
    </>
  );
}
