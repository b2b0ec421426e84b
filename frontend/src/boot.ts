// Loaded before the page's code, and small: asks at once who is signed in (and, on the dashboard,
// for its document), and for the Russian texts when the page speaks Russian, so that the answers
// come while the rest of the code is still on its way. The
// API client (api/client.ts) takes these answers in place of making the same calls again.
import { tokenStore } from './api/token';
import { browserLanguage } from './app/shared/language';

const early = new Map<string, Promise<Response>>();
const key = (url: string, token: string | null, language: string) => `${url} ${token} ${language}`;

function startEarlyCalls() {
  const token = tokenStore.get();
  if (!token) return;
  const language = browserLanguage();
  const onDashboard = window.location.pathname.replace(/\/+$/, '') === '/admin2';
  for (const url of ['/api/auth/me/', ...(onDashboard ? ['/api/webui/dashboard/'] : [])]) {
    const call = fetch(url, {
      headers: { Accept: 'application/json', 'Accept-Language': language, Authorization: `Token ${token}` },
    });
    call.catch(() => undefined); // a failed one is made again by the page
    early.set(key(url, token, language), call);
  }
}

/** The answer of an early call of that address, token and language: once, else undefined. */
export function earlyAnswer(url: string, token: string | null, language: string): Promise<Response> | undefined {
  const found = key(url, token, language);
  const call = early.get(found);
  early.delete(found);
  return call;
}

startEarlyCalls();
// a page in Russian needs its texts before it draws anything: asked for beside the page's code
if (browserLanguage() === 'ru') void import('./app/shared/russian');
