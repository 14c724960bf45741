import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// The page tests live in tests/pages/ of the repository and use this folder's packages.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  resolve: {
    // Test files sit outside this folder, so their bare imports would not find
    // node_modules here on their own.
    dedupe: ["react", "react-dom", "@testing-library/react", "@testing-library/jest-dom", "@testing-library/dom"],
  },
  server: { fs: { allow: [here("."), here("../tests/pages")] } },
  test: {
    dir: here("../tests/pages"),
    include: ["**/*.test.{ts,tsx}"],
    environment: "jsdom",
    setupFiles: [here("../tests/pages/setup.ts")],
    restoreMocks: true,
    unstubGlobals: true,
  },
});
