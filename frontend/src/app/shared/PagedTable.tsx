// One paged, searchable, sortable table over a listing of the API: `limit`/`offset` from the pager,
// the total from the answer's `count`, the search text sent as `search` and the sort as `ordering`.
// Page, page size, search and sort live in the address, so that Back and reload keep them.
import './styles';
import {
  EmptyState,
  EmptyStateBody,
  EmptyStateFooter,
  FormSelect,
  FormSelectOption,
  MenuToggle,
  Pagination,
  SearchInput,
  Spinner,
  Toolbar,
  ToolbarContent,
  ToolbarItem,
} from '@patternfly/react-core';
import { EllipsisVIcon } from '@patternfly/react-icons';
import { ActionsColumn, Table, Tbody, Td, Th, Thead, Tr, type IAction } from '@patternfly/react-table';
import { useEffect, useState, type ReactNode } from 'react';
import { useSearchParams } from 'react-router-dom';
import type { Query } from '../../api/client';
import { errorText } from './errors';
import { useLanguage } from './i18n';
import { LoadFailure } from './LoadFailure';

export interface Page<Row> {
  count: number;
  results: Row[];
}

export interface Column<Row> {
  title: string;
  cell: (row: Row) => ReactNode;
  /** The listing's `ordering` name of the column, when it may be sorted by it. */
  sort?: string;
}

export const PAGE_SIZES = [10, 20, 50, 100];

/** The list state that the address holds: page, page size, search and sort. */
export function useListState() {
  const [params, setParams] = useSearchParams();
  const number = (name: string, fallback: number, allowed?: number[]) => {
    const value = Number(params.get(name));
    return Number.isInteger(value) && value > 0 && (!allowed || allowed.includes(value)) ? value : fallback;
  };
  const state = {
    page: number('page', 1),
    perPage: number('per_page', 10, PAGE_SIZES),
    search: params.get('search') ?? '',
    ordering: params.get('ordering') ?? '',
  };
  const change = (next: Partial<typeof state>) =>
    setParams((current) => {
      const merged = new URLSearchParams(current);
      const values = { ...state, ...next };
      const defaults = { page: 1, perPage: 10, search: '', ordering: '' };
      const names = { page: 'page', perPage: 'per_page', search: 'search', ordering: 'ordering' } as const;
      for (const key of Object.keys(names) as (keyof typeof names)[]) {
        if (values[key] === defaults[key]) merged.delete(names[key]);
        else merged.set(names[key], String(values[key]));
      }
      return merged;
    });
  return { ...state, change, params, setParams };
}

interface Props<Row> {
  label: string;
  load: (query: Query) => Promise<Page<Row>>;
  columns: Column<Row>[];
  rowKey: (row: Row) => string;
  searchable?: boolean;
  /** What the search box says it searches (the listing's own search rule). */
  searchPlaceholder?: string;
  /** More of the listing's query; the caller keeps them in the address and starts them at page 1. */
  filters?: Query;
  toolbar?: ReactNode;
  /** Told each page of rows once it has come (to ask what may be done to them, say). */
  onRows?: (rows: Row[]) => void;
  /** The row's menu (Change, Delete…). */
  rowActions?: (row: Row) => IAction[];
  /** Rows may be chosen, and these actions act on the chosen ones. */
  bulkActions?: (chosen: Row[], clear: () => void) => ReactNode;
  /** What the empty list offers (its primary action). */
  emptyAction?: ReactNode;
  reload?: number;
}

export function PagedTable<Row>({
  label,
  load,
  columns,
  rowKey,
  searchable = true,
  searchPlaceholder,
  filters,
  toolbar,
  onRows,
  rowActions,
  bulkActions,
  emptyAction,
  reload = 0,
}: Props<Row>) {
  const { t } = useLanguage();
  const { page, perPage, search, ordering, change } = useListState();
  const [typed, setTyped] = useState(search);
  const [data, setData] = useState<Page<Row> | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [chosen, setChosen] = useState<Map<string, Row>>(new Map());
  const filterKey = JSON.stringify(filters ?? {});

  useEffect(() => setTyped(search), [search]);

  useEffect(() => {
    let current = true;
    const query: Query = { ...JSON.parse(filterKey), limit: perPage, offset: (page - 1) * perPage };
    if (searchable && search) query.search = search;
    if (ordering) query.ordering = ordering;
    setError(null);
    load(query)
      .then((answer) => {
        if (!current) return;
        setData(answer);
        setChosen(new Map());
        onRows?.(answer.results);
      })
      .catch((failure) => {
        if (current) setError(errorText(failure, t));
      });
    return () => {
      current = false;
    };
    // `load` is rebuilt on every render of the caller; what the listing depends on is listed here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [page, perPage, search, ordering, filterKey, reload, attempt, t]);

  const sortColumn = ordering.replace(/^-/, '');
  const sortIndex = columns.findIndex((column) => column.sort && column.sort === sortColumn);
  const rows = data?.results ?? [];
  const allChosen = rows.length > 0 && rows.every((row) => chosen.has(rowKey(row)));
  const choose = (row: Row, yes: boolean) =>
    setChosen((current) => {
      const next = new Map(current);
      if (yes) next.set(rowKey(row), row);
      else next.delete(rowKey(row));
      return next;
    });

  const pager = (bottom: boolean) => (
    <Pagination
      itemCount={data?.count ?? 0}
      page={page}
      perPage={perPage}
      perPageOptions={PAGE_SIZES.map((size) => ({ title: String(size), value: size }))}
      onSetPage={(_, next) => change({ page: next })}
      onPerPageSelect={(_, next) => change({ perPage: next, page: 1 })}
      isCompact={!bottom}
      variant={bottom ? 'bottom' : 'top'}
      widgetId={`${bottom ? 'bottom' : 'top'}-pager`}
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

  // a narrow screen shows the rows as cards, without the sortable headers: a choice of order instead
  const sortable = columns.filter((column) => column.sort);
  const sortChoice = sortable.length > 0 && (
    <ToolbarItem className="paged-table__sort">
      <FormSelect
        aria-label={t('Sort by')}
        value={ordering}
        onChange={(_, value) => change({ ordering: value, page: 1 })}
      >
        <FormSelectOption value="" label={t('In the listing’s order')} />
        {sortable.flatMap((column) => [
          <FormSelectOption
            key={column.sort}
            value={column.sort}
            label={t('{column}, ascending', { column: column.title })}
          />,
          <FormSelectOption
            key={`-${column.sort}`}
            value={`-${column.sort}`}
            label={t('{column}, descending', { column: column.title })}
          />,
        ])}
      </FormSelect>
    </ToolbarItem>
  );

  const clear = () => setChosen(new Map());
  return (
    <>
      <Toolbar>
        <ToolbarContent>
          {searchable && (
            <ToolbarItem>
              <SearchInput
                aria-label={t('Search')}
                placeholder={searchPlaceholder ?? t('Search by name')}
                resetButtonLabel={t('Clear the search')}
                submitSearchButtonLabel={t('Search')}
                value={typed}
                onChange={(_, value) => setTyped(value)}
                onSearch={(_, value) => change({ search: value, page: 1 })}
                onClear={() => {
                  setTyped('');
                  change({ search: '', page: 1 });
                }}
              />
            </ToolbarItem>
          )}
          {sortChoice}
          {toolbar}
          {bulkActions && chosen.size > 0 && bulkActions([...chosen.values()], clear)}
          <ToolbarItem variant="pagination">{pager(false)}</ToolbarItem>
        </ToolbarContent>
      </Toolbar>
      {error && <LoadFailure message={error} onRetry={() => setAttempt((count) => count + 1)} />}
      {data === null && !error && <Spinner aria-label={t('Loading')} />}
      {data !== null && rows.length > 0 && (
        <Table aria-label={label} variant="compact">
          <Thead>
            <Tr>
              {bulkActions && (
                <Th
                  select={{
                    onSelect: (_, yes) => setChosen(yes ? new Map(rows.map((row) => [rowKey(row), row])) : new Map()),
                    isSelected: allChosen,
                  }}
                  aria-label={t('Choose all rows')}
                />
              )}
              {columns.map((column, index) => (
                <Th
                  key={column.title}
                  modifier="wrap"
                  sort={
                    column.sort
                      ? {
                          columnIndex: index,
                          sortBy: {
                            index: sortIndex >= 0 ? sortIndex : undefined,
                            direction: ordering.startsWith('-') ? 'desc' : 'asc',
                          },
                          onSort: (_, __, direction) =>
                            change({ ordering: `${direction === 'desc' ? '-' : ''}${column.sort}`, page: 1 }),
                        }
                      : undefined
                  }
                >
                  {column.title}
                </Th>
              ))}
              {rowActions && <Th screenReaderText={t('Actions')} />}
            </Tr>
          </Thead>
          <Tbody>
            {rows.map((row, index) => (
              <Tr key={rowKey(row)}>
                {bulkActions && (
                  <Td
                    select={{
                      rowIndex: index,
                      onSelect: (_, yes) => choose(row, yes),
                      isSelected: chosen.has(rowKey(row)),
                    }}
                  />
                )}
                {columns.map((column) => (
                  <Td key={column.title} dataLabel={column.title}>
                    {column.cell(row)}
                  </Td>
                ))}
                {rowActions && (
                  <Td isActionCell>
                    {rowActions(row).length > 0 && (
                      <ActionsColumn
                        items={rowActions(row)}
                        popperProps={{ position: 'right', appendTo: 'inline' }}
                        actionsToggle={({ onToggle, isOpen, toggleRef }) => (
                          <MenuToggle
                            ref={toggleRef}
                            variant="plain"
                            onClick={onToggle}
                            isExpanded={isOpen}
                            aria-label={t('Actions')}
                            icon={<EllipsisVIcon />}
                          />
                        )}
                      />
                    )}
                  </Td>
                )}
              </Tr>
            ))}
          </Tbody>
        </Table>
      )}
      {data !== null && rows.length === 0 && (
        <EmptyState titleText={t('Nothing found')} headingLevel="h2">
          <EmptyStateBody>{search ? t('No entry matches the search.') : t('The list is empty.')}</EmptyStateBody>
          {emptyAction && !search && <EmptyStateFooter>{emptyAction}</EmptyStateFooter>}
        </EmptyState>
      )}
      {data !== null && pager(true)}
    </>
  );
}
