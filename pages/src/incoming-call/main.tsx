import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ThemeProvider } from "./components/ThemeProvider";
import { IncomingCallPage } from "./IncomingCallPage";
import "./index.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ThemeProvider defaultTheme="light" storageKey="vc-ui-theme">
      <IncomingCallPage />
    </ThemeProvider>
  </StrictMode>,
);
