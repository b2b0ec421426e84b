// Draws the icon classes that the API sends ("pficon pficon-users", "fa fa-shield") with the icon
// fonts that ship with PatternFly: its pficon font and its Font Awesome solid font.

// Names whose glyph has another name in these fonts.
const PFICON_NAMES: Record<string, string> = {
  template: 'pficon-template',
  'warning-triangle-o': 'warning-triangle',
};
const FA_NAMES: Record<string, string> = {
  shield: 'shield-alt',
};

export function iconClasses(classes: string): string {
  const words = classes.split(/\s+/).filter(Boolean);
  if (words.includes('pficon')) {
    const name = words.find((word) => word.startsWith('pficon-'))?.slice('pficon-'.length) ?? '';
    return `pf-v6-pficon pf-v6-pficon-${PFICON_NAMES[name] ?? name}`;
  }
  if (words.includes('fa')) {
    const name = words.find((word) => word.startsWith('fa-'))?.slice('fa-'.length) ?? '';
    return `fa fa-${FA_NAMES[name] ?? name}`;
  }
  return classes;
}

export function Icon({ classes, className = '' }: { classes: string; className?: string }) {
  return <i className={`${iconClasses(classes)} ${className}`.trim()} data-icon={classes} aria-hidden="true" />;
}
