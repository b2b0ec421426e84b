// One paged, searchable table over a listing of the API: `limit`/`offset` from the pager, the total
// from the answer's `count`, and the search text sent as `search`.
import {
  Alert,
  EmptyState,
  EmptyStateBody,
  Pagination,
  SearchInput,
  Spinner,
  Toolbar,
  ToolbarContent,
  ToolbarItem,
} from '@patternfly/react-core';
import { Table, Tbody, Td, Th, Thead, Tr } from '@patternfly/react-table';
import { useEffect, useState, type ReactNode } from 'react';
import type { Query } from '../../api/client';
import { errorText } from './errors';
import { useLanguage } from './i18n';

export interface Page<Row> {
  count: number;
  results: Row[];
}

export interface Column<Row> {
  title: string;
  cell: (row: Row) => ReactNode;
}

interface Props<Row> {
  label: string;
  load: (query: Query) => Promise<Page<Row>>;
  columns: Column<Row>[];
  rowKey: (row: Row) => string;
  searchable?: boolean;
  filters?: Query;
  toolbar?: ReactNode;
  actions?: (row: Row) => ReactNode;
  reload?: number;
}

export function PagedTable<Row>({
  label,
  load,
  columns,
  rowKey,
  searchable = true,
  filters,
  toolbar,
  actions,
  reload = 0,
}: Props<Row>) {
  const { t } = useLanguage();
  const [page, setPage] = useState(1);
  const [perPage, setPerPage] = useState(10);
  const [search, setSearch] = useState('');
  const [typed, setTyped] = useState('');
  const [data, setData] = useState<Page<Row> | null>(null);
  const [error, setError] = useState<string | null>(null);
  const filterKey = JSON.stringify(filters ?? {});

  useEffect(() => {
    let current = true;
    const query: Query = { ...JSON.parse(filterKey), limit: perPage, offset: (page - 1) * perPage };
    if (searchable && search) query.search = search;
    load(query)
      .then((answer) => {
        if (!current) return;
        setData(answer);
        setError(null);
      })
      .catch((failure) => {
        if (current) setError(errorText(failure, t));
      });
    return () => {
      current = false;
    };
    // `load` is rebuilt on every render of the caller; what the listing depends on is listed here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [page, perPage, search, filterKey, reload, t]);

  useEffect(() => setPage(1), [filterKey]);

  const pager = (bottom: boolean) => (
    <Pagination
      itemCount={data?.count ?? 0}
      page={page}
      perPage={perPage}
      onSetPage={(_, next) => setPage(next)}
      onPerPageSelect={(_, next) => {
        setPerPage(next);
        setPage(1);
      }}
      isCompact={!bottom}
      variant={bottom ? 'bottom' : 'top'}
      titles={{
        paginationAriaLabel: t('Pages of {label}', { label }),
        ofWord: t('of'),
        perPageSuffix: t('per page'),
        toFirstPageAriaLabel: t('Go to first page'),
        toPreviousPageAriaLabel: t('Go to previous page'),
        toNextPageAriaLabel: t('Go to next page'),
        toLastPageAriaLabel: t('Go to last page'),
        currPageAriaLabel: t('Current page'),
      }}
    />
  );

  return (
    <>
      <Toolbar>
        <ToolbarContent>
          {searchable && (
            <ToolbarItem>
              <SearchInput
                aria-label={t('Search')}
                placeholder={t('Search by name')}
                resetButtonLabel={t('Clear the search')}
                submitSearchButtonLabel={t('Search')}
                value={typed}
                onChange={(_, value) => setTyped(value)}
                onSearch={(_, value) => {
                  setSearch(value);
                  setPage(1);
                }}
                onClear={() => {
                  setTyped('');
                  setSearch('');
                  setPage(1);
                }}
              />
            </ToolbarItem>
          )}
          {toolbar}
          <ToolbarItem variant="pagination">{pager(false)}</ToolbarItem>
        </ToolbarContent>
      </Toolbar>
      {error && <Alert variant="danger" isInline title={error} />}
      {data === null && !error && <Spinner aria-label={t('Loading')} />}
      {data !== null && (
        <Table aria-label={label} variant="compact">
          <Thead>
            <Tr>
              {columns.map((column) => (
                <Th key={column.title}>{column.title}</Th>
              ))}
              {actions && <Th screenReaderText={t('Actions')} />}
            </Tr>
          </Thead>
          <Tbody>
            {data.results.map((row) => (
              <Tr key={rowKey(row)}>
                {columns.map((column) => (
                  <Td key={column.title} dataLabel={column.title}>
                    {column.cell(row)}
                  </Td>
                ))}
                {actions && <Td isActionCell>{actions(row)}</Td>}
              </Tr>
            ))}
          </Tbody>
        </Table>
      )}
      {data !== null && data.results.length === 0 && (
        <EmptyState titleText={t('Nothing found')} headingLevel="h3">
          <EmptyStateBody>{search ? t('No entry matches the search.') : t('The list is empty.')}</EmptyStateBody>
        </EmptyState>
      )}
      {data !== null && pager(true)}
    </>
  );
}
