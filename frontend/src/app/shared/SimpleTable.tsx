// A small table of a whole answer (no paging): a group's members, a user's services, pools and log.
import { EmptyState, Spinner } from '@patternfly/react-core';
import { Table, Tbody, Td, Th, Thead, Tr } from '@patternfly/react-table';
import type { Column } from './PagedTable';
import { useLanguage } from './i18n';

export function SimpleTable<Row>({
  label,
  rows,
  columns,
  rowKey,
}: {
  label: string;
  rows: Row[] | null;
  columns: Column<Row>[];
  rowKey: (row: Row, index: number) => string;
}) {
  const { t } = useLanguage();
  if (rows === null) return <Spinner size="md" aria-label={t('Loading')} />;
  if (rows.length === 0) return <EmptyState titleText={t('The list is empty.')} headingLevel="h4" variant="xs" />;
  return (
    <Table aria-label={label} variant="compact">
      <Thead>
        <Tr>
          {columns.map((column) => (
            <Th key={column.title}>{column.title}</Th>
          ))}
        </Tr>
      </Thead>
      <Tbody>
        {rows.map((row, index) => (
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
  );
}
