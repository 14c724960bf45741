import { ChevronsRight, Phone, PhoneOff } from "lucide-react";
import { useEffect, useState } from "react";
import {
  page_invoke_command,
  page_listen_event,
  page_unlisten_event,
  type Unlisten,
} from "../shell/bridge";
import { CallButton } from "./components/CallButton";
import { CallerAvatar } from "./components/CallerAvatar";
import { callerLabel, documentTitle, type CallAction, type IncomingCall } from "./incoming-call";

// The query and the subscription are not handled when refused: the page stays as it is
// until the next update arrives.
const ignoreRefusal = () => {};

export function IncomingCallPage() {
  const [shownCall, setShownCall] = useState<IncomingCall | null>(null);
  const [pendingAction, setPendingAction] = useState<CallAction | null>(null);

  useEffect(() => {
    let mounted = true;
    // The native side may answer the query after an update already arrived; the update
    // is newer then, so the answer must not replace it.
    let updated = false;
    let unlisten: Unlisten | null = null;

    page_invoke_command<IncomingCall | null>("current_incoming_call").then((call) => {
      if (mounted && !updated) setShownCall(call);
    }, ignoreRefusal);

    page_listen_event<IncomingCall | null>("incoming-call:update", (event) => {
      updated = true;
      setShownCall(event.payload);
      setPendingAction(null);
    }).then((fn) => {
      if (mounted) unlisten = fn;
      else page_unlisten_event(fn);
    }, ignoreRefusal);

    return () => {
      mounted = false;
      if (unlisten) page_unlisten_event(unlisten);
    };
  }, []);

  const label = callerLabel(shownCall);
  useEffect(() => {
    document.title = documentTitle(label);
  }, [label]);

  const act = (action: CallAction) => {
    setPendingAction(action);
    page_invoke_command("incoming_call_action", { action }).catch((refusal: unknown) => {
      console.error(`Incoming call ${action} failed:`, refusal);
      setPendingAction(null);
    });
  };

  return (
    <main className="flex h-screen flex-col items-center justify-between gap-6 bg-primary px-6 py-8 text-primary-foreground select-none">
      {shownCall ? (
        <>
          <header className="flex min-w-0 max-w-full shrink flex-col items-center gap-1 text-center">
            <span className="text-xs font-medium tracking-wide uppercase opacity-70">Incoming call</span>
            {shownCall.queueName ? (
              <div className="flex max-w-full items-center gap-1 text-sm font-medium">
                <ChevronsRight className="size-4 shrink-0" aria-hidden="true" />
                <span className="truncate" title={shownCall.queueName}>
                  {shownCall.queueName}
                </span>
              </div>
            ) : null}
          </header>

          <section className="flex max-w-full flex-col items-center gap-4 text-center">
            <div className="relative size-24">
              <span className="absolute inset-0 animate-ping rounded-full bg-primary-foreground/30 motion-reduce:animate-none" />
              <CallerAvatar name={shownCall.name} avatar={shownCall.avatar} />
            </div>
            <div className="flex max-w-full flex-col gap-1">
              <span className="truncate text-xl font-semibold" title={label}>
                {label}
              </span>
              {shownCall.name ? <span className="truncate text-sm opacity-70">{shownCall.number}</span> : null}
            </div>
          </section>

          <div className="flex w-full items-center justify-center gap-12">
            <CallButton
              label="Decline"
              action="decline"
              icon={PhoneOff}
              colors="bg-red-500 hover:bg-red-600"
              disabled={pendingAction !== null}
              onAction={act}
            />
            <CallButton
              label="Answer"
              action="answer"
              icon={Phone}
              colors="bg-green-500 hover:bg-green-600"
              disabled={pendingAction !== null}
              onAction={act}
            />
          </div>
        </>
      ) : null}
    </main>
  );
}
