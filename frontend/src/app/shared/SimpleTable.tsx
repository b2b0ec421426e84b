// A table of a whole answer: a group's members, a user's services, pools and log. A long one is
// shown a page at a time (`paged`), searchable in the page, so that thousands of rows stay light;
// its page, page size and search live in the address under its own names, so that Back and reload
// keep them.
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
import { useSearchParams } from 'react-router-dom';
import { useLanguage } from './i18n';
import { LoadFailure } from './LoadFailure';
import { PAGE_SIZES, type Column } from './PagedTable';
import type { Loaded } from './useAnswer';

interface Props<Row> {
  label: string;
  loaded: Loaded<Row[]>;
  columns: Column<Row>[];
  rowKey: (row: Row, index: number) => string;
  /** Shown a page at a time, with a search over these texts of each row; `name` prefixes the
   * table's names in the address (`<name>_page`, `<name>_per_page`, `<name>_search`). */
  paged?: { searchText: (row: Row) => string; name: string };
}

/** The page, page size and search of a paged table, kept in the address under the table's names. */
function usePagedState(name: string) {
  const [params, setParams] = useSearchParams();
  const names = { page: `${name}_page`, perPage: `${name}_per_page`, search: `${name}_search` };
  const number = (key: string, fallback: number, allowed?: number[]) => {
    const value = Number(params.get(key));
    return Number.isInteger(value) && value > 0 && (!allowed || allowed.includes(value)) ? value : fallback;
  };
  const state = {
    page: number(names.page, 1),
    perPage: number(names.perPage, PAGE_SIZES[1], PAGE_SIZES),
    search: params.get(names.search) ?? '',
  };
  const defaults = { page: 1, perPage: PAGE_SIZES[1], search: '' };
  // a page, a page size and the start of a search are steps of their own (Back returns from them);
  // the further keystrokes of the search replace the address
  const change = (next: Partial<typeof state>, replace = false) =>
    setParams(
      (current) => {
        const merged = new URLSearchParams(current);
        const values = { ...state, ...next };
        for (const key of Object.keys(names) as (keyof typeof names)[]) {
          if (values[key] === defaults[key]) merged.delete(names[key]);
          else merged.set(names[key], String(values[key]));
        }
        return merged;
      },
      { replace },
    );
  return { ...state, change };
}

export function SimpleTable<Row>({ label, loaded, columns, rowKey, paged }: Props<Row>) {
  const { t } = useLanguage();
  const { page: asked, perPage, search, change } = usePagedState(paged?.name ?? 'rows');
  const { data, error, retry } = loaded;
  if (error) return <LoadFailure message={error} onRetry={retry} />;
  if (data === null) return <Spinner size="md" aria-label={t('Loading')} />;
  const needle = search.trim().toLowerCase();
  const matching = paged && needle ? data.filter((row) => paged.searchText(row).toLowerCase().includes(needle)) : data;
  // an address may name a page past the end (the list has become shorter): the last one is shown
  const page = Math.min(asked, Math.max(1, Math.ceil(matching.length / perPage)));
  const shown = paged ? matching.slice((page - 1) * perPage, page * perPage) : matching;
  const pager = (bottom: boolean) => (
    <Pagination
      itemCount={matching.length}
      page={page}
      perPage={perPage}
      perPageOptions={PAGE_SIZES.map((size) => ({ title: String(size), value: size }))}
      onSetPage={(_, next) => change({ page: next })}
      onPerPageSelect={(_, next) => change({ perPage: next, page: 1 })}
      isCompact={!bottom}
      variant={bottom ? 'bottom' : 'top'}
      titles={{
        paginationAriaLabel: bottom ? t('Pages of {label}, below', { label }) : t('Pages of {label}', { label }),
        ofWord: t('of'),
        items: '', // the count alone, in either language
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
                onChange={(_, value) => change({ search: value, page: 1 }, search !== '')}
                onClear={() => change({ search: '', page: 1 })}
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
