import { Bullseye, Spinner } from '@patternfly/react-core';
import { lazy, Suspense, type ReactNode } from 'react';
import { BrowserRouter, Navigate, Route, Routes, useLocation } from 'react-router-dom';
import { AppLayout } from './AppLayout/AppLayout';
import { preload, routes, TWO_FACTOR_PATH, type AppRoute } from './routes';
import { LanguageProvider, useLanguage } from './shared/i18n';
import { NotifyProvider } from './shared/notify';
import { SessionProvider, useSession } from './shared/session';
import { ThemeProvider } from './shared/theme';
import { useDocumentTitle } from './shared/useDocumentTitle';
import './app.css';

export const BASENAME = '/admin2';

const SignIn = lazy(() => import('./SignIn/SignIn').then((module) => ({ default: module.SignIn })));
// the answer when the server cannot be reached: rare, so its code comes when needed
const Unreachable = lazy(() => import('./shared/Unreachable').then((module) => ({ default: module.Unreachable })));
const NotFound = lazy(() => import('./NotFound/NotFound').then((module) => ({ default: module.NotFound })));

// The first screen's code is asked for at once, beside the question of who is signed in.
if (window.location.pathname.startsWith(BASENAME)) preload(window.location.pathname.slice(BASENAME.length) || '/');

function Loading() {
  const { t } = useLanguage();
  return (
    <Bullseye className="pf-v6-u-p-xl">
      <Spinner aria-label={t('Loading')} />
    </Bullseye>
  );
}

function Screen({ route }: { route: AppRoute }) {
  const { t } = useLanguage();
  const { may, operator } = useSession();
  useDocumentTitle(t(route.title), !route.titledByPage);
  if (operator?.otp_required && !operator.otp_active && route.path !== TWO_FACTOR_PATH) {
    return <Navigate to={TWO_FACTOR_PATH} replace />;
  }
  if (!may(route.need))
    return (
      <Suspense fallback={<Loading />}>
        <NotFound reason="forbidden" />
      </Suspense>
    );
  const Shown = route.screen;
  return (
    <Suspense fallback={<Loading />}>
      <Shown />
    </Suspense>
  );
}

function RequireSession({ children }: { children: ReactNode }) {
  const { operator, loading, fault, retryNow } = useSession();
  const location = useLocation();
  if (loading && fault)
    return (
      <Suspense fallback={<span role="alert">{fault}</span>}>
        <Unreachable message={fault} onRetry={retryNow} />
      </Suspense>
    );
  if (loading) return <Loading />;
  if (!operator) {
    const next = location.pathname + location.search;
    return <Navigate to={`/login?next=${encodeURIComponent(next)}`} replace />;
  }
  return children;
}

export function App() {
  return (
    <LanguageProvider>
      <ThemeProvider>
        <NotifyProvider>
          <SessionProvider>
            <BrowserRouter basename={BASENAME}>
              <Routes>
                <Route
                  path="/login"
                  element={
                    <Suspense fallback={<Loading />}>
                      <SignIn />
                    </Suspense>
                  }
                />
                <Route
                  element={
                    <RequireSession>
                      <AppLayout />
                    </RequireSession>
                  }
                >
                  {routes.map((route) => (
                    <Route key={route.path} path={route.path} element={<Screen route={route} />} />
                  ))}
                  <Route
                    path="*"
                    element={
                      <Suspense fallback={<Loading />}>
                        <NotFound />
                      </Suspense>
                    }
                  />
                </Route>
              </Routes>
            </BrowserRouter>
          </SessionProvider>
        </NotifyProvider>
      </ThemeProvider>
    </LanguageProvider>
  );
}
