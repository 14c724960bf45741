import { Slot } from "@radix-ui/react-slot";
import type { ComponentProps } from "react";
import { cn } from "../cn";

/**
 * The page's button base: transparent 1px border, transition, 1px press offset,
 * a 3px ring for keyboard focus, and half opacity without pointer events when disabled.
 * With `asChild` the classes go to the single child element instead of a <button>.
 */
export function Button({
  className,
  asChild = false,
  ...props
}: ComponentProps<"button"> & { asChild?: boolean }) {
  const Element = asChild ? Slot : "button";
  return (
    <Element
      className={cn(
        "inline-flex shrink-0 items-center justify-center border border-transparent transition-all outline-none",
        "active:translate-y-px focus-visible:ring-[3px] focus-visible:ring-primary-foreground/50",
        "disabled:pointer-events-none disabled:opacity-50",
        className,
      )}
      {...props}
    />
  );
}
