import { Bullseye, Spinner } from '@patternfly/react-core';
import type { ReactNode } from 'react';
import { BrowserRouter, Navigate, Route, Routes, useLocation } from 'react-router-dom';
import { AppLayout } from './AppLayout/AppLayout';
import { NotFound } from './NotFound/NotFound';
import { routes, TWO_FACTOR_PATH, type AppRoute } from './routes';
import { LanguageProvider, useLanguage } from './shared/i18n';
import { SessionProvider, useSession } from './shared/session';
import { SignIn } from './SignIn/SignIn';
import { useDocumentTitle } from './shared/useDocumentTitle';
import './app.css';

export const BASENAME = '/admin2';

function Screen({ route }: { route: AppRoute }) {
  const { t } = useLanguage();
  const { may, operator } = useSession();
  useDocumentTitle(t(route.title), !route.titledByPage);
  if (operator?.otp_required && !operator.otp_active && route.path !== TWO_FACTOR_PATH) {
    return <Navigate to={TWO_FACTOR_PATH} replace />;
  }
  if (!may(route.need)) return <NotFound reason="forbidden" />;
  return route.element;
}

function RequireSession({ children }: { children: ReactNode }) {
  const { operator, loading } = useSession();
  const location = useLocation();
  if (loading) {
    return (
      <Bullseye>
        <Spinner />
      </Bullseye>
    );
  }
  if (!operator) {
    const next = location.pathname + location.search;
    return <Navigate to={`/login?next=${encodeURIComponent(next)}`} replace />;
  }
  return children;
}

export function App() {
  return (
    <LanguageProvider>
      <SessionProvider>
        <BrowserRouter basename={BASENAME}>
          <Routes>
            <Route path="/login" element={<SignIn />} />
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
              <Route path="*" element={<NotFound />} />
            </Route>
          </Routes>
        </BrowserRouter>
      </SessionProvider>
    </LanguageProvider>
  );
}
