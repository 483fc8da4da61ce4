import type { MediaItem } from '../playback/bundle';
import { refusalInForce, refusalsToForget } from '../playback/mediaCache';

// The items whose body went past its size limit. Such a body does not shrink when it is read
// again, and each read may bring a whole limit's worth of bytes, so an item remembered here fails
// at its turn without a read, for as long and up to as many as the media cache refuses copies.
// An item is known by its kind and URL: a changed URL is another item. The screen forgets them
// all when new content comes, which may have put a body that fits behind the same URL.
export interface OversizedItems {
  holds(media: ItemOf): boolean;
  remember(media: ItemOf): void;
  clear(): void;
}

type ItemOf = Pick<MediaItem, 'type' | 'url'>;

function keyOf(media: ItemOf): string {
  return `${media.type} ${media.url}`;
}

export function oversizedItems(now: () => number = () => Date.now()): OversizedItems {
  const rememberedAt = new Map<string, number>();
  return {
    holds: (media) => refusalInForce(rememberedAt.get(keyOf(media)), now()),
    remember(media) {
      const at = now();
      rememberedAt.set(keyOf(media), at);
      const records = [...rememberedAt].map(([url, refused_at]) => ({ url, refused_at }));
      for (const key of refusalsToForget(records, at)) rememberedAt.delete(key);
    },
    clear: () => rememberedAt.clear(),
  };
}
