import * as Avatar from "@radix-ui/react-avatar";
import { User } from "lucide-react";
import { getInitials } from "../incoming-call";

interface CallerAvatarProps {
  name: string | null;
  avatar: string | null;
}

/**
 * A 6rem circle with the caller's picture once it has loaded; until then, or when it
 * fails or there is none, the name's initials, or a user icon without initials.
 */
export function CallerAvatar({ name, avatar }: CallerAvatarProps) {
  const initials = getInitials(name);
  return (
    <Avatar.Root className="relative flex size-24 shrink-0 overflow-hidden rounded-full after:pointer-events-none after:absolute after:inset-0 after:rounded-full after:border after:border-primary-foreground/25">
      {avatar ? <Avatar.Image src={avatar} alt="" className="size-full object-cover" /> : null}
      <Avatar.Fallback className="flex size-full items-center justify-center rounded-full bg-primary-foreground/15 text-2xl font-semibold tracking-wide text-primary-foreground uppercase">
        {initials ? initials : <User className="size-4" aria-hidden="true" />}
      </Avatar.Fallback>
    </Avatar.Root>
  );
}
