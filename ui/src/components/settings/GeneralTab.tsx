// General: theme, the side panel at start, confirmation before clear, window translucency
// (macOS), agent teams, and the external editor with its custom command.
import { getPlatformAdapter } from '../../platform/adapter';
import { FAILURE_AT } from '../../store/failures';
import { failAt } from '../run';
import { Code, Field, inputClass, save, Select, Switch, useConfig } from './controls';
import { isMacPlatform } from '../../lib/shortcuts';
import { EDITORS, THEMES } from './settingsText';

export function GeneralTab() {
  const theme = useConfig('theme');
  const panelDefaultOpen = useConfig('panelDefaultOpen');
  const confirmBeforeClear = useConfig('confirmBeforeClear');
  const vibrancy = useConfig('windowVibrancy');
  const agentTeams = useConfig('enableAgentTeams');
  const editor = useConfig('externalEditor') || 'code';
  const command = useConfig('externalEditorCommand');
  return (
    <div className="flex flex-col">
      <div className="flex flex-col gap-1.5 py-2" role="radiogroup" aria-label="Theme">
        <span className="text-sm text-primary">Theme</span>
        <div className="flex gap-2">
          {THEMES.map(([value, label]) => (
            <label
              key={value}
              className={`flex cursor-pointer items-center gap-1.5 rounded-md border px-3 py-1.5 text-sm ${theme === value ? 'border-blue text-primary' : 'border-border text-secondary'}`}
            >
              <input
                type="radio"
                name="theme"
                value={value}
                checked={theme === value}
                onChange={() => save({ theme: value })}
                className="accent-blue"
              />
              {label}
            </label>
          ))}
        </div>
      </div>
      <Switch
        label="Open Panel by Default"
        description="Show the right panel when the app starts"
        on={panelDefaultOpen}
        onFlip={() => save({ panelDefaultOpen: !panelDefaultOpen })}
      />
      <Switch
        label="Confirm Before Clear"
        description="Show confirmation dialog before clearing the conversation"
        on={confirmBeforeClear}
        onFlip={() => save({ confirmBeforeClear: !confirmBeforeClear })}
      />
      {isMacPlatform() && (
        <Switch
          label="Window Vibrancy"
          description="Enable translucent blur background effect (macOS only)"
          on={vibrancy}
          onFlip={() => {
            save({ windowVibrancy: !vibrancy });
            getPlatformAdapter().setWindowVibrancy(!vibrancy).catch(failAt(FAILURE_AT.settings, 'setWindowVibrancy'));
          }}
        />
      )}
      <Switch
        label="Agent Teams"
        description="Enable Claude Code Agent Teams (experimental). Requires restart of Claude session."
        on={agentTeams}
        onFlip={() => save({ enableAgentTeams: !agentTeams })}
      />
      <Field label="External Editor" help="Editor to open files from the diff viewer">
        <Select value={editor} onChange={(e) => save({ externalEditor: e.target.value })} options={EDITORS} />
      </Field>
      {editor === 'custom' && (
        <Field
          label="Custom Command"
          help={
            <>
              Use <Code>{'{file}'}</Code> for the file path and <Code>{'{line}'}</Code> for the line number
            </>
          }
        >
          <input
            value={command}
            onChange={(e) => save({ externalEditorCommand: e.target.value })}
            placeholder="e.g., vim +{line} {file}"
            data-takes-drop
            className={inputClass}
          />
        </Field>
      )}
    </div>
  );
}
