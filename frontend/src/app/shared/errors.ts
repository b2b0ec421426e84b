import { ApiError } from '../../api/client';
import type { Translate } from './i18n';

/** An API error sorted for a form: messages for named fields, and the rest for the top of the form. */
export interface SortedError {
  top: string[];
  fields: Record<string, string[]>;
}

function messages(value: unknown): string[] {
  if (Array.isArray(value)) return value.flatMap(messages);
  if (value && typeof value === 'object') return Object.values(value).flatMap(messages);
  return value === undefined || value === null ? [] : [String(value)];
}

export function sortError(error: unknown, t: Translate, fieldNames: string[] = []): SortedError {
  const sorted = sortApiError(error, t, fieldNames);
  // a message the API sends in Russian whatever the language is shown in the page's
  const shown = (texts: string[]) => texts.map((text) => t(text));
  return {
    top: shown(sorted.top),
    fields: Object.fromEntries(Object.entries(sorted.fields).map(([name, texts]) => [name, shown(texts)])),
  };
}

function sortApiError(error: unknown, t: Translate, fieldNames: string[]): SortedError {
  if (!(error instanceof ApiError)) {
    console.error(error);
    return { top: [t('The server did not answer. Try again.')], fields: {} };
  }
  if (error.status === 429) {
    const wait = error.retryAfter ?? Number((error.body as { wait?: number } | undefined)?.wait ?? NaN);
    const text = Number.isFinite(wait)
      ? t('Too many attempts. Try again in {seconds} s.', { seconds: Math.ceil(wait) })
      : t('Too many attempts. Try again later.');
    return { top: [text], fields: {} };
  }
  if (!error.isJson) {
    // an answer that is no JSON (a proxy's error page): its status, never its markup
    const status = `${error.status} ${error.statusText}`.trim();
    return { top: [t('The request failed ({status}).', { status })], fields: {} };
  }
  const body = error.body;
  if (body && typeof body === 'object' && !Array.isArray(body)) {
    const sorted: SortedError = { top: [], fields: {} };
    const entries = Object.entries(body as Record<string, unknown>);
    // `{detail: ...}` (perhaps with a code beside it) is one message for the top of the form
    const detail = entries.find(([name]) => name === 'detail');
    for (const [name, value] of entries) {
      if (fieldNames.includes(name)) sorted.fields[name] = messages(value);
      else if (!detail || name === 'detail') sorted.top.push(...messages(value));
    }
    if (sorted.top.length === 0 && Object.keys(sorted.fields).length === 0) sorted.top.push(error.message);
    return sorted;
  }
  const text = messages(body);
  return { top: text.length ? text : [t('The request failed ({status}).', { status: error.status })], fields: {} };
}

export function errorText(error: unknown, t: Translate): string {
  return sortError(error, t).top.join(' ');
}
