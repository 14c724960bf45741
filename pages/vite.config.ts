import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

const page = (name: string) => fileURLToPath(new URL(name, import.meta.url));

// Two pages at the root of the output, everything they load under /assets/ with hashed
// names. The native build packs the whole output folder into the program, so nothing
// else may land there.
export default defineConfig({
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic" },
  publicDir: false,
  build: {
    outDir: "../dist-desktop",
    emptyOutDir: true,
    rollupOptions: {
      onwarn(warning, warn) {
        // React libraries mark their modules "use client"; a bundle for the browser has
        // no server half, so the directive means nothing here.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      input: {
        "desktop-launcher": page("desktop-launcher.html"),
        "incoming-call": page("incoming-call.html"),
      },
    },
  },
});
