// A table of a whole answer: a group's members, a user's services, pools and log. A long one is
// shown a page at a time (`paged`), searchable in the page, so that thousands of rows stay light.
import './styles';
import {
  EmptyState,
  Pagination,
  SearchInput,
  Spinner,
  Toolbar,
  ToolbarContent,
  ToolbarItem,
} from '@patternfly/react-core';
import { Table, Tbody, Td, Th, Thead, Tr } from '@patternfly/react-table';
import { useState } from 'react';
import { useLanguage } from './i18n';
import { LoadFailure } from './LoadFailure';
import { PAGE_SIZES, type Column } from './PagedTable';
import type { Loaded } from './useAnswer';

interface Props<Row> {
  label: string;
  loaded: Loaded<Row[]>;
  columns: Column<Row>[];
  rowKey: (row: Row, index: number) => string;
  /** Shown a page at a time, with a search over these texts of each row. */
  paged?: { searchText: (row: Row) => string };
}

export function SimpleTable<Row>({ label, loaded, columns, rowKey, paged }: Props<Row>) {
  const { t } = useLanguage();
  const [page, setPage] = useState(1);
  const [perPage, setPerPage] = useState(PAGE_SIZES[1]);
  const [search, setSearch] = useState('');
  const { data, error, retry } = loaded;
  if (error) return <LoadFailure message={error} onRetry={retry} />;
  if (data === null) return <Spinner size="md" aria-label={t('Loading')} />;
  const needle = search.trim().toLowerCase();
  const matching = paged && needle ? data.filter((row) => paged.searchText(row).toLowerCase().includes(needle)) : data;
  const shown = paged ? matching.slice((page - 1) * perPage, page * perPage) : matching;
  const pager = (bottom: boolean) => (
    <Pagination
      itemCount={matching.length}
      page={page}
      perPage={perPage}
      perPageOptions={PAGE_SIZES.map((size) => ({ title: String(size), value: size }))}
      onSetPage={(_, next) => setPage(next)}
      onPerPageSelect={(_, next) => {
        setPerPage(next);
        setPage(1);
      }}
      isCompact={!bottom}
      variant={bottom ? 'bottom' : 'top'}
      titles={{
        paginationAriaLabel: bottom ? t('Pages of {label}, below', { label }) : t('Pages of {label}', { label }),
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
      {paged && data.length > 0 && (
        <Toolbar>
          <ToolbarContent>
            <ToolbarItem>
              <SearchInput
                aria-label={t('Search in {label}', { label })}
                placeholder={t('Search by name')}
                resetButtonLabel={t('Clear the search')}
                value={search}
                onChange={(_, value) => {
                  setSearch(value);
                  setPage(1);
                }}
                onClear={() => setSearch('')}
              />
            </ToolbarItem>
            <ToolbarItem variant="pagination">{pager(false)}</ToolbarItem>
          </ToolbarContent>
        </Toolbar>
      )}
      {shown.length === 0 ? (
        <EmptyState
          titleText={needle ? t('No entry matches the search.') : t('The list is empty.')}
          headingLevel="h3"
          variant="xs"
        />
      ) : (
        <Table aria-label={label} variant="compact">
          <Thead>
            <Tr>
              {columns.map((column) => (
                <Th key={column.title} modifier="wrap">
                  {column.title}
                </Th>
              ))}
            </Tr>
          </Thead>
          <Tbody>
            {shown.map((row, index) => (
              <Tr key={rowKey(row, index)}>
                {columns.map((column) => (
                  <Td key={column.title} dataLabel={column.title}>
                    {column.cell(row)}
                  </Td>
                ))}
              </Tr>
            ))}
          </Tbody>
        </Table>
      )}
      {paged && matching.length > 0 && pager(true)}
    </>
  );
}
