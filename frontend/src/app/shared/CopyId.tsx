import './styles';
import { ClipboardCopy } from '@patternfly/react-core';
import { useLanguage } from './i18n';

/** A record's id, shown with a button that copies it. */
export function CopyId({ id }: { id: string }) {
  const { t } = useLanguage();
  return (
    <ClipboardCopy
      isReadOnly
      hoverTip={t('Copy')}
      clickTip={t('Copied')}
      variant="inline-compact"
      textAriaLabel={t('ID')}
      toggleAriaLabel={t('Copy the ID')}
      data-testid="record-id"
    >
      {id}
    </ClipboardCopy>
  );
}
