// Commits every change with the typed message, and pushes when asked: in the repository it was
// opened for, which its first line names.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../lib/errors';
import { useAppStore } from '../../store/appStore';
import { ErrorBox, Modal } from './Modal';
import { buttonClass } from '../Button';
import { DialogProject, useBoundProject } from '../boundProject';

// Mounted only while open, so each opening starts empty and takes the project active then.
export function CommitDialog() {
  const open = useAppStore((s) => s.commitModalOpen);
  return open ? <CommitBox /> : null;
}

function CommitBox() {
  const hasRemote = useAppStore((s) => s.gitStatus?.hasRemote ?? false);
  const [message, setMessage] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState<'commit' | 'push' | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const close = () => useAppStore.getState().setCommitModalOpen(false);
  const { project } = useBoundProject(close, running !== null);

  useEffect(() => area.current?.focus(), []);

  const blank = message.trim().length === 0;
  const commit = async (push: boolean) => {
    if (blank || running) return;
    setError(null);
    setRunning(push ? 'push' : 'commit');
    const s = useAppStore.getState();
    try {
      await (push ? s.gitCommitAndPush(message, project) : s.gitCommit(message, project));
      await useAppStore.getState().loadGitStatus();
      setRunning(null);
      close();
    } catch (e) {
      setError(errorText(e));
      setRunning(null);
      // A push can fail after its commit went through; the panel shows the commit all the same.
      void useAppStore.getState().loadGitStatus();
    }
  };

  return (
    <Modal title="Commit Changes" width="w-[28rem]" testId="commit-backdrop" onClose={close}>
      <DialogProject project={project} />
      {error && <ErrorBox text={error} testId="commit-error" />}
      <label className="mt-3 block text-xs text-secondary" htmlFor="commit-message">
        Commit Message
      </label>
      <textarea
        id="commit-message"
        ref={area}
        rows={3}
        value={message}
        placeholder="Enter commit message..."
        data-takes-drop
        onChange={(e) => setMessage(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            void commit(false);
          }
        }}
        className="mt-1 w-full resize-none rounded border border-border bg-base px-2 py-1 text-sm text-primary outline-none focus:border-blue"
      />
      <div className="mt-3 flex justify-end gap-2">
        <button
          type="button"
          disabled={blank || running !== null}
          onClick={() => void commit(false)}
          className={buttonClass('primary')}
        >
          {running ? 'Committing...' : 'Commit'}
        </button>
        <button
          type="button"
          disabled={blank || running !== null || !hasRemote}
          title={hasRemote ? undefined : 'No remote configured'}
          onClick={() => void commit(true)}
          className={buttonClass('plain')}
        >
          {running ? 'Pushing...' : 'Commit & Push'}
        </button>
      </div>
    </Modal>
  );
}
