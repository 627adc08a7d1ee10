// The page's buttons in their one style (components/views.css): `primary` for the main action
// of a dialog or screen, `danger` for a destructive one, `plain` for the rest beside them.
import type { ButtonHTMLAttributes } from 'react';

export type ButtonKind = 'primary' | 'danger' | 'plain';

export function buttonClass(kind: ButtonKind = 'plain', large = false): string {
  return `button button-${kind}${large ? ' button-large' : ''}`;
}

export function Button({
  kind = 'plain',
  large = false,
  className,
  type = 'button',
  ...props
}: ButtonHTMLAttributes<HTMLButtonElement> & { kind?: ButtonKind; large?: boolean }) {
  return <button type={type} {...props} className={`${buttonClass(kind, large)}${className ? ` ${className}` : ''}`} />;
}
