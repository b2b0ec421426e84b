// "Export CSV": the file an export route answers for the query, handed to the browser to keep; the
// outcome in a message.
import { Button } from '@patternfly/react-core';
import { DownloadIcon } from '@patternfly/react-icons';
import { useState } from 'react';
import { download, type Query } from '../../api/client';
import { errorText } from './errors';
import { useLanguage } from './i18n';
import { useNotify } from './notify';

/** Hands a file to the browser to keep. */
function save(blob: Blob, name: string) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

export function ExportButton({
  path,
  query,
  filename,
  done,
}: {
  path: string;
  query: Query;
  filename: string;
  /** The message once the file is kept. */
  done: string;
}) {
  const { t } = useLanguage();
  const notify = useNotify();
  const [exporting, setExporting] = useState(false);
  const exportCsv = async () => {
    setExporting(true);
    try {
      save(await download(path, { query }), filename);
      notify(done);
    } catch (failure) {
      notify(errorText(failure, t), 'danger');
    } finally {
      setExporting(false);
    }
  };
  return (
    <Button
      variant="secondary"
      icon={<DownloadIcon />}
      isLoading={exporting}
      isDisabled={exporting}
      onClick={() => void exportCsv()}
    >
      {t('Export CSV')}
    </Button>
  );
}
