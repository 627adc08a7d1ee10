// Notifications: desktop notifications (asking for the permission before turning them on) and
// the notification sound.
import { useState } from 'react';
import { getPlatformAdapter } from '../../platform/adapter';
import { save, Switch, useConfig } from './controls';

export function NotificationsTab() {
  const notify = useConfig('notifyOnComplete');
  const sound = useConfig('playSoundOnComplete');
  const [denied, setDenied] = useState(false);

  const flipNotify = async () => {
    if (notify) {
      save({ notifyOnComplete: false });
      setDenied(false);
      return;
    }
    let granted = false;
    try {
      granted = await getPlatformAdapter().requestNotificationPermission();
    } catch (e) {
      console.error('[NotificationSettings] Failed to request permission:', e);
    }
    if (granted) save({ notifyOnComplete: true });
    setDenied(!granted);
  };

  return (
    <div className="flex flex-col">
      <Switch
        label="Desktop Notifications"
        description="Show notifications when Claude responds or needs permission"
        on={notify}
        onFlip={() => void flipNotify()}
      >
        {denied && (
          <p className="text-xs text-red">
            Notification permission denied. Please enable notifications in System Settings.
          </p>
        )}
      </Switch>
      <Switch
        label="Notification Sound"
        description="Play a sound when Claude responds or needs permission"
        on={sound}
        onFlip={() => save({ playSoundOnComplete: !sound })}
      />
    </div>
  );
}
