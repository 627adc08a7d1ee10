// The scope a confirmation names for an item of the user's own, which belongs to no project (the
// words of the scope's dot and of the install dialogs); a project's item has none.
import type { MCPServerInfo, SkillInfo } from '../../platform/types';
import type { ItemScope } from '../boundProject';

export function mcpServerScope(server: Pick<MCPServerInfo, 'scope'>): ItemScope | undefined {
  return server.scope === 'user' ? { name: 'User', place: '~/.claude.json' } : undefined;
}

export function skillScope(skill: Pick<SkillInfo, 'scope' | 'path'>): ItemScope | undefined {
  return skill.scope === 'global'
    ? { name: 'Global', place: '~/.claude/skills/', path: skill.path || undefined }
    : undefined;
}
