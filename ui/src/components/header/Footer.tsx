// The bottom bar: the agent's own commands for the active tab, remote access and the doctor.
import { useAppStore } from '../../store/appStore';
import { Dot } from '../Dot';
import { runInActiveTerminal } from '../run';

const isMac = () => /mac/i.test(navigator.platform || navigator.userAgent);

type FooterAction = 'compact' | 'clear' | 'openMemory' | 'copy' | 'selectFile' | 'selectImageFile' | 'startCapture';

const BUTTONS: Array<[string, FooterAction]> = [
  ['Compact', 'compact'],
  ['Clear', 'clear'],
  ['Memory', 'openMemory'],
  ['Copy', 'copy'],
  ['File', 'selectFile'],
  ['Image', 'selectImageFile'],
];

function FooterButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="rounded px-2 py-0.5 text-xs text-secondary hover:bg-hover hover:text-primary"
    >
      {label}
    </button>
  );
}

export function Footer() {
  const remote = useAppStore((s) => Boolean(s.config.enableRemoteAccess));
  const doctor = useAppStore((s) => s.doctorStatus);
  const act = (a: FooterAction) => runInActiveTerminal(a, (useAppStore.getState()[a] as () => unknown)());
  const buttons = isMac() ? [...BUTTONS, ['Screenshot', 'startCapture'] as [string, FooterAction]] : BUTTONS;
  return (
    <footer className="footer flex h-9 shrink-0 items-center justify-between border-t border-border bg-card px-2">
      <div className="flex items-center gap-0.5">
        {buttons.map(([label, a]) => (
          <FooterButton key={a} label={label} onClick={() => act(a)} />
        ))}
      </div>
      <div className="flex items-center gap-0.5">
        <span className="flex items-center gap-1.5 px-2 text-xs text-secondary" data-testid="footer-remote">
          {remote && <Dot color="blue" />}Remote
        </span>
        <span className="flex items-center gap-1.5 px-2 text-xs text-secondary" data-testid="footer-doctor">
          <Dot color={doctor === 'ok' ? 'green' : doctor === 'warning' ? 'yellow' : 'red'} />
          Doctor
        </span>
      </div>
    </footer>
  );
}
