// The platform's path services as the file links need them.
import { platform } from '../bridge';
import type { PathService } from './fileLinks';

let home: Promise<string> | null = null;

export const platformPaths: PathService = {
  home: () => {
    home ??= platform<string>('path.resolve_directory', { directory: 'home' }).catch((e) => {
      home = null;
      throw e;
    });
    return home;
  },
  join: (...paths) => platform<string>('path.join', { paths }),
  normalize: (path) => platform<string>('path.normalize', { path }),
};
