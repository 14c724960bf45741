import type { LucideIcon } from "lucide-react";
import type { CallAction } from "../incoming-call";
import { Button } from "./Button";

interface CallButtonProps {
  label: string;
  /** Background and hover background classes. */
  colors: string;
  disabled: boolean;
  action: CallAction;
  icon: LucideIcon;
  onAction: (action: CallAction) => void;
}

/** A round 4rem button with its label underneath. */
export function CallButton({ label, colors, disabled, action, icon: Icon, onAction }: CallButtonProps) {
  return (
    <div className="flex flex-col items-center gap-2">
      <Button
        type="button"
        aria-label={label}
        disabled={disabled}
        onClick={() => onAction(action)}
        className={`size-16 rounded-full text-white ${colors}`}
      >
        <Icon className="size-6" aria-hidden="true" />
      </Button>
      <span className="text-sm font-medium">{label}</span>
    </div>
  );
}
