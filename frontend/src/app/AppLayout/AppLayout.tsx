import {
  Button,
  Masthead,
  MastheadBrand,
  MastheadContent,
  MastheadMain,
  MastheadToggle,
  Nav,
  NavList,
  PageSidebar,
  PageSidebarBody,
  PageToggleButton,
  SkipToContent,
  Switch,
  ToggleGroup,
  ToggleGroupItem,
  Toolbar,
  ToolbarContent,
  ToolbarGroup,
  ToolbarItem,
} from '@patternfly/react-core';
import { BarsIcon } from '@patternfly/react-icons';
import { css } from '@patternfly/react-styles';
import navStyles from '@patternfly/react-styles/css/components/Nav/nav.mjs';
import { useEffect, useRef, useState } from 'react';
import { Link, Outlet, useLocation, useNavigate } from 'react-router-dom';
import { AppFrame, NARROW_WIDTH } from './AppFrame';
import { routes, TWO_FACTOR_PATH } from '../routes';
import { useLanguage, type Language } from '../shared/i18n';
import { loadLater } from '../shared/later';
import { domainsMenuPath, operatorScope } from '../shared/scope';
import { useSession } from '../shared/session';
import { useTheme } from '../shared/theme';

const MAIN_ID = 'main-content';

export function LanguageSwitch() {
  const { language, setLanguage, t } = useLanguage();
  const item = (code: Language, text: string) => (
    <ToggleGroupItem
      text={text}
      buttonId={`language-${code}`}
      isSelected={language === code}
      onChange={() => setLanguage(code)}
    />
  );
  return (
    <ToggleGroup aria-label={t('Language')} isCompact>
      {item('en', 'EN')}
      {item('ru', 'RU')}
    </ToggleGroup>
  );
}

export function ThemeSwitch({ id = 'theme-switch' }: { id?: string }) {
  const { t } = useLanguage();
  const { dark, setChoice } = useTheme();
  return (
    <Switch
      id={id}
      label={t('Dark theme')}
      isChecked={dark}
      onChange={(_, checked) => setChoice(checked ? 'dark' : 'light')}
    />
  );
}

export function AppLayout() {
  const { t } = useLanguage();
  const { operator, signOut, may } = useSession();
  const location = useLocation();
  const navigate = useNavigate();
  const first = useRef(true);
  // the menu is open beside the content on a wide screen; on a narrow one it covers the content,
  // and so closes once a page is chosen
  const [narrow, setNarrow] = useState(() => window.innerWidth < NARROW_WIDTH);
  const [menuOpen, setMenuOpen] = useState(() => window.innerWidth >= NARROW_WIDTH);

  // once the first screen is drawn, what it does not draw (dialogs, forms, messages, toasts)
  useEffect(() => {
    void loadLater();
  }, []);

  // After a navigation the main content takes the focus, so that keyboard and screen-reader users
  // start on the new page rather than on the link they left.
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    document.getElementById(MAIN_ID)?.focus();
    if (narrow) setMenuOpen(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [location.pathname]);

  const scope = operatorScope(operator);
  // an operator who must still set up its second factor can reach nothing else: the menu says so
  const enrolling = Boolean(operator?.otp_required && !operator.otp_active);
  const menu = routes
    .filter((route) => route.label && may(route.need) && (!enrolling || route.path === TWO_FACTOR_PATH))
    .map((route) => ({ ...route, to: domainsMenuPath(route.path, scope) }))
    .filter((route) => route.to !== null);
  const operatorName = `${operator?.real_name || operator?.name} (${operator?.domain})`;
  const current = (path: string) =>
    path === '/' ? location.pathname === '/' : location.pathname === path || location.pathname.startsWith(`${path}/`);

  const masthead = (
    <Masthead>
      <MastheadMain>
        <MastheadToggle>
          <PageToggleButton
            variant="plain"
            aria-label={t('Menu')}
            isSidebarOpen={menuOpen}
            onSidebarToggle={() => setMenuOpen((open) => !open)}
          >
            <BarsIcon />
          </PageToggleButton>
        </MastheadToggle>
        <MastheadBrand>
          <strong>{t('Broker administration')}</strong>
        </MastheadBrand>
      </MastheadMain>
      <MastheadContent>
        <Toolbar isFullHeight isStatic>
          <ToolbarContent>
            <ToolbarGroup align={{ default: 'alignEnd' }}>
              <ToolbarItem visibility={{ default: 'hidden', md: 'visible' }}>
                <ThemeSwitch />
              </ToolbarItem>
              <ToolbarItem>
                <LanguageSwitch />
              </ToolbarItem>
              <ToolbarItem visibility={{ default: 'hidden', md: 'visible' }}>
                <span data-testid="operator">{operatorName}</span>
              </ToolbarItem>
              <ToolbarItem>
                <Button
                  variant="secondary"
                  onClick={() => {
                    void signOut().finally(() => navigate('/login'));
                  }}
                >
                  {t('Sign out')}
                </Button>
              </ToolbarItem>
            </ToolbarGroup>
          </ToolbarContent>
        </Toolbar>
      </MastheadContent>
    </Masthead>
  );

  const sidebar = (
    // a closed menu is out of reach of the keyboard too, not only hidden
    <PageSidebar isSidebarOpen={menuOpen} {...(menuOpen ? {} : { inert: '' })}>
      <PageSidebarBody>
        <Nav aria-label={t('Main menu')}>
          <NavList>
            {/* PatternFly's nav items as plain markup: their component brings the code of flyout menus */}
            {menu.map((route) => (
              <li key={route.path} className={navStyles.navItem}>
                <Link
                  to={route.to ?? route.path}
                  className={css(navStyles.navLink, current(route.path) && navStyles.modifiers.current)}
                  aria-current={current(route.path) ? 'page' : undefined}
                >
                  {t(route.label as string)}
                </Link>
              </li>
            ))}
          </NavList>
        </Nav>
      </PageSidebarBody>
      {/* what the masthead has no room for on a narrow screen */}
      <PageSidebarBody className="app-sidebar__narrow" data-testid="sidebar-operator">
        <section aria-label={t('Your account')}>
          <p className="pf-v6-u-mb-md">{operatorName}</p>
          <ThemeSwitch id="theme-switch-menu" />
        </section>
      </PageSidebarBody>
    </PageSidebar>
  );

  return (
    <AppFrame
      masthead={masthead}
      sidebar={sidebar}
      isSidebarOpen={menuOpen}
      onSidebarToggle={() => setMenuOpen((open) => !open)}
      onNarrowChange={(isNarrow) => {
        setNarrow(isNarrow);
        setMenuOpen(!isNarrow);
      }}
      mainId={MAIN_ID}
      skipToContent={<SkipToContent href={`#${MAIN_ID}`}>{t('Skip to content')}</SkipToContent>}
    >
      <Outlet />
    </AppFrame>
  );
}
