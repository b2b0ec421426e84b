// The class names of PatternFly's components, as its own components import them (with their styles).
declare module '@patternfly/react-styles/css/components/Nav/nav.mjs' {
  export { default } from '@patternfly/react-styles/css/components/Nav/nav';
}
declare module '@patternfly/react-styles/css/components/Page/page.mjs' {
  export { default } from '@patternfly/react-styles/css/components/Page/page';
}
// the build's line that names the stylesheets after what shapes them (vite.config.ts)
declare module 'virtual:styles-version-*.css';
