"""Records the service double hands out: media items, content bundles and menu-board feeds,
built the way the service would build them for a device."""

from media import MEDIA


def media_item(service, name, media_id=None, duration_sec=None):
    """The MediaItem of one of the generated media (see media.MEDIA)."""
    medium = MEDIA[name]
    item = {"id": media_id or name, "type": medium.kind,
            "url": service.url("/media/" + medium.path)}
    if duration_sec is not None:
        item["duration_sec"] = duration_sec
    return item


def board_item(service, token, media_id=None, theme="default", duration_sec=None):
    """A menu-board MediaItem whose feed the double serves under /boards/<token>."""
    item = {"id": media_id or f"board-{token}", "type": "vantrel_board",
            "url": service.url("/boards/" + token),
            "options": {"theme": theme, "board_token": token}}
    if duration_sec is not None:
        item["duration_sec"] = duration_sec
    return item


def bundle(per_monitor, unified=False, schedule=None):
    """A ContentBundle: {monitor index: [MediaItem, ...]} gives each monitor a playlist of its
    own ("playlist-<index>"), assigned "independent"; with `unified` the first monitor's
    playlist is assigned to every monitor."""
    media, playlists, assignments = {}, {}, []
    for monitor, items in per_monitor.items():
        playlist_id = f"playlist-{monitor}"
        playlists[playlist_id] = {
            "id": playlist_id,
            "items": [{"media_id": item["id"], "duration_sec": item.get("duration_sec", 0)}
                      for item in items]}
        for item in items:
            media[item["id"]] = item
        assignments.append({"monitor_index": monitor, "playlist_id": playlist_id,
                            "mode": "unified" if unified else "independent"})
        if unified:
            break
    return {"assignments": assignments, "schedule": schedule or [], "playlists": playlists,
            "media": media}


EMPTY_BUNDLE = {"assignments": [], "schedule": [], "playlists": {}, "media": {}}


def board_feed(business="Test Kitchen", version="1", headline="Fresh today", products=None,
               language="en", currency="USD", page_seconds=6):
    """A BoardFeed with a logo and product picture given relative to the feed's URL, as a
    feed server writes them."""
    if products is None:
        products = [
            {"id": "burger", "name": "Loopback Burger", "description": "Double patty",
             "price": 12.5, "compare_price": 14, "image_url": "img/burger.png",
             "badges": ["New", {"name": "Hot"}],
             "options": [{"name": "Size", "items": [{"name": "Large", "price": 2}]}],
             "is_featured": True},
            {"id": "fries", "name": "Handshake Fries", "price": 4},
            {"id": "shake", "name": "Keepalive Shake", "price": 5.75, "sold_out": True},
        ]
    return {
        "version": version,
        "language": language,
        "board": {"name": "Main board", "orientation": "landscape",
                  "settings": {"page_seconds": page_seconds, "show_images": True,
                               "show_descriptions": True, "show_options": True,
                               "headline": headline, "footer_text": "Prices include tax"}},
        "business": {"name": business, "logo_url": "img/logo.png", "currency": currency,
                     "currency_symbol": "$", "primary_color": "#FF5B1F"},
        "categories": [{"id": "mains", "name": "Mains", "is_active": True,
                        "products": products}],
    }
