// Only the styles of what the first screen draws are loaded here; each screen's own components
// bring theirs (see the shared components), and those of dialogs, forms and messages come once the
// first screen is drawn (app/shared/laterStyles.ts), so that the first render waits for little.
import '@patternfly/patternfly/patternfly-base.css';
import '@patternfly/patternfly/components/Button/button.css';
import '@patternfly/patternfly/components/Card/card.css';
import '@patternfly/patternfly/components/Content/content.css';
import '@patternfly/patternfly/components/Masthead/masthead.css';
import '@patternfly/patternfly/components/Nav/nav.css';
import '@patternfly/patternfly/components/Page/page.css';
import '@patternfly/patternfly/components/SkipToContent/skip-to-content.css';
import '@patternfly/patternfly/components/Spinner/spinner.css';
import '@patternfly/patternfly/components/Switch/switch.css';
import '@patternfly/patternfly/components/Title/title.css';
import '@patternfly/patternfly/components/ToggleGroup/toggle-group.css';
import '@patternfly/patternfly/components/Toolbar/toolbar.css';
import '@patternfly/patternfly/layouts/Bullseye/bullseye.css';
import '@patternfly/patternfly/layouts/Gallery/gallery.css';
import 'virtual:styles-version-first.css';
import React from 'react';
import ReactDOM from 'react-dom/client';
import { App } from './app';

ReactDOM.createRoot(document.getElementById('root') as HTMLElement).render(
  <React.StrictMode>
    <App />
  </React.StrictMode>,
);
