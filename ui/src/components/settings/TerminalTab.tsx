// Terminal: font size and family with a preview, scrollback, and on Windows the shell and the
// WSL distribution.
import { useState } from 'react';
import { Code, Field, inputClass, save, Select, useConfig } from './controls';
import { FONT_FAMILIES, isWindowsPlatform, scrollbackLabel, SHELLS } from './settingsText';

export function TerminalTab() {
  const fontSize = useConfig('fontSize');
  const fontFamily = useConfig('fontFamily');
  const scrollback = useConfig('terminalScrollback');
  const shell = useConfig('defaultShell') || 'powershell';
  const distro = useConfig('wslDistro');
  // Shown from the first change of shell for as long as this tab stays selected.
  const [shellChanged, setShellChanged] = useState(false);
  const windows = isWindowsPlatform();
  return (
    <div className="flex flex-col">
      <Field label={`Font Size: ${fontSize}px`}>
        <input
          type="range"
          min={12}
          max={20}
          step={1}
          value={fontSize}
          onChange={(e) => save({ fontSize: Number(e.target.value) })}
          className="accent-blue"
        />
        <span className="flex justify-between text-xs text-muted">
          <span>12</span>
          <span>20</span>
        </span>
      </Field>
      <Field label="Font Family">
        <Select
          value={fontFamily}
          onChange={(e) => save({ fontFamily: e.target.value })}
          options={
            FONT_FAMILIES.some(([v]) => v === fontFamily) ? FONT_FAMILIES : [[fontFamily, fontFamily], ...FONT_FAMILIES]
          }
        />
        <span
          className="rounded-md border border-border bg-base px-3 py-2 text-primary"
          style={{ fontFamily, fontSize }}
          data-testid="font-preview"
        >
          The quick brown fox jumps over the lazy dog
        </span>
      </Field>
      <Field label={scrollbackLabel(scrollback)} help="Number of lines to keep in terminal history">
        <input
          type="range"
          min={500}
          max={10000}
          step={500}
          value={scrollback}
          onChange={(e) => save({ terminalScrollback: Number(e.target.value) })}
          className="accent-blue"
        />
        <span className="flex justify-between text-xs text-muted">
          <span>500</span>
          <span>10K</span>
        </span>
      </Field>
      {windows && (
        <Field label="Default Shell" help="Shell to use for terminal">
          <Select
            value={shell}
            onChange={(e) => {
              if (e.target.value === shell) return;
              setShellChanged(true);
              save({ defaultShell: e.target.value });
            }}
            options={SHELLS}
          />
          {shellChanged && (
            <span className="text-xs text-yellow" data-testid="shell-restart-notice">
              Restart the app to apply the shell change.
            </span>
          )}
        </Field>
      )}
      {windows && shell === 'wsl' && (
        <Field
          label="WSL Distribution"
          help={
            <>
              Leave empty to use the default distro. Run <Code>wsl -l -q</Code> to see available distros.
            </>
          }
        >
          <input
            value={distro}
            onChange={(e) => save({ wslDistro: e.target.value })}
            placeholder="e.g., Ubuntu, Ubuntu-22.04"
            className={inputClass}
          />
        </Field>
      )}
    </div>
  );
}
