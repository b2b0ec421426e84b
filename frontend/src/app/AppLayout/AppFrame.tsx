// The frame of every signed-in screen: PatternFly's page layout (skip link, masthead, sidebar, main
// content) drawn with its own classes. PatternFly's Page component would do the same but brings the
// code of a notification drawer and its focus trap into the first screen, which has neither.
import { getBreakpoint, getVerticalBreakpoint, pageContextDefaults, PageContextProvider } from '@patternfly/react-core';
import { css } from '@patternfly/react-styles';
import styles from '@patternfly/react-styles/css/components/Page/page.mjs';
import { useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';

/** Below this width PatternFly's page draws the menu over the content (its xl breakpoint). */
export const NARROW_WIDTH = 1200;

interface Size {
  width: number;
  height: number;
}

interface AppFrameProps {
  masthead: ReactNode;
  sidebar: ReactNode;
  skipToContent: ReactNode;
  mainId: string;
  isSidebarOpen: boolean;
  onSidebarToggle: () => void;
  /** Called when the page's width crosses NARROW_WIDTH. */
  onNarrowChange: (narrow: boolean) => void;
  children: ReactNode;
}

export function AppFrame({
  masthead,
  sidebar,
  skipToContent,
  mainId,
  isSidebarOpen,
  onSidebarToggle,
  onNarrowChange,
  children,
}: AppFrameProps) {
  const frame = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<Size>(() => ({ width: window.innerWidth, height: window.innerHeight }));
  const narrow = size.width < NARROW_WIDTH;
  const reported = useRef(narrow);
  const onNarrow = useRef(onNarrowChange);
  onNarrow.current = onNarrowChange;

  // PatternFly's styles take the page's breakpoints from its classes, set from the page's own size
  useLayoutEffect(() => {
    const element = frame.current;
    if (!element) return;
    const measure = () => {
      setSize((last) =>
        last.width === element.clientWidth && last.height === element.clientHeight
          ? last
          : { width: element.clientWidth, height: element.clientHeight },
      );
      const nowNarrow = element.clientWidth < NARROW_WIDTH;
      if (nowNarrow !== reported.current) {
        reported.current = nowNarrow;
        onNarrow.current(nowNarrow);
      }
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const context = useMemo(
    () => ({
      ...pageContextDefaults,
      isManagedSidebar: false,
      onSidebarToggle,
      isSidebarOpen,
      isMobile: narrow,
      width: size.width,
      height: size.height,
    }),
    [onSidebarToggle, isSidebarOpen, narrow, size],
  );

  return (
    <PageContextProvider value={context}>
      <div
        ref={frame}
        className={css(
          styles.page,
          'pf-m-resize-observer',
          `pf-m-breakpoint-${getBreakpoint(size.width)}`,
          `pf-m-height-breakpoint-${getVerticalBreakpoint(size.height)}`,
        )}
      >
        {skipToContent}
        {masthead}
        {sidebar}
        <div className={styles.pageMainContainer}>
          <main id={mainId} className={styles.pageMain} tabIndex={-1}>
            {children}
          </main>
        </div>
      </div>
    </PageContextProvider>
  );
}
