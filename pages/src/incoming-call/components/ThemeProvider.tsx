import { createContext, useContext, useEffect, useState, type ReactNode } from "react";

export type Theme = "light" | "dark" | "system";

interface ThemeState {
  theme: Theme;
  setTheme: (theme: Theme) => void;
}

const ThemeContext = createContext<ThemeState | null>(null);

function readStoredTheme(storageKey: string): string | null {
  try {
    return window.localStorage.getItem(storageKey);
  } catch {
    // Storage can be switched off for the page; the default theme applies then.
    return null;
  }
}

/** Puts the theme's class ("light" or "dark") on the document element. */
export function applyTheme(theme: string): void {
  const root = document.documentElement;
  root.classList.remove("light", "dark");
  if (theme === "system") {
    const dark = window.matchMedia?.("(prefers-color-scheme: dark)").matches ?? false;
    root.classList.add(dark ? "dark" : "light");
    return;
  }
  try {
    root.classList.add(theme);
  } catch {
    // A stored value that cannot be a class name (white space) is not a theme: use light.
    root.classList.add("light");
  }
}

interface ThemeProviderProps {
  children: ReactNode;
  defaultTheme?: Theme;
  storageKey?: string;
}

/**
 * Reads the stored theme once and keeps the document's class in step with it. The
 * "system" theme follows the appearance at the moment it is applied, not later changes.
 */
export function ThemeProvider({
  children,
  defaultTheme = "light",
  storageKey = "vc-ui-theme",
}: ThemeProviderProps) {
  const [theme, setThemeState] = useState<Theme>(
    () => (readStoredTheme(storageKey) || defaultTheme) as Theme,
  );

  useEffect(() => applyTheme(theme), [theme]);

  const setTheme = (next: Theme) => {
    try {
      window.localStorage.setItem(storageKey, next);
    } catch {
      // Not stored, but still applied for this page's life.
    }
    setThemeState(next);
  };

  return <ThemeContext.Provider value={{ theme, setTheme }}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeState {
  const state = useContext(ThemeContext);
  if (!state) throw new Error("useTheme must be used inside ThemeProvider");
  return state;
}
