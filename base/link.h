// link.h: intrusive, circular, doubly linked lists.
//
// A list head is a link_t of its own; an empty head, and a link that is in no
// list, point to themselves both ways.  A record joins a list through a link_t
// field and is found back from it with link_entry().  Insertion and removal
// take constant time and allocate nothing.  pad, qarn and stage all use these
// lists, so their records stay plain structs with links inside.
#pragma once

#include <cstddef>

struct link_t {
    link_t *next;
    link_t *prev;
};

// The record of type `type` whose field `member` is the link `ptr`.
#define link_entry(ptr, type, member) \
    (reinterpret_cast<type *>(reinterpret_cast<char *>(ptr) - offsetof(type, member)))

// Walk a list from first to last.  `pos` may be removed (and freed) inside the
// loop: the following link is noted in `n` before the body runs.
#define link_for_each_safe(pos, n, head) \
    for ((pos) = (head)->next, (n) = (pos)->next; (pos) != (head); (pos) = (n), (n) = (pos)->next)

// Make `link` an empty list head, or a link that is in no list.
inline void link_init(link_t *link)
{
    link->next = link;
    link->prev = link;
}

inline bool link_empty(const link_t *head)
{
    return head->next == head;
}

// Insert `link` between two adjacent links.
inline void link_insert_between(link_t *link, link_t *prev, link_t *next)
{
    next->prev = link;
    link->next = next;
    link->prev = prev;
    prev->next = link;
}

// Append `link` at the tail of the list `head`.
inline void link_append(link_t *head, link_t *link)
{
    link_insert_between(link, head->prev, head);
}

// Insert `link` at the front of the list `head`.
inline void link_prepend(link_t *head, link_t *link)
{
    link_insert_between(link, head, head->next);
}

// Take `link` out of whatever list it is in and leave it pointing to itself.
// A link that is in no list is left as it is.
inline void link_remove(link_t *link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link_init(link);
}

// Move every entry of `from`, in its order, to the front of `to`; `from` ends empty.
inline void link_splice_front(link_t *to, link_t *from)
{
    if (link_empty(from))
        return;
    link_t *first = from->next;
    link_t *last = from->prev;
    link_t *at = to->next;
    to->next = first;
    first->prev = to;
    last->next = at;
    at->prev = last;
    link_init(from);
}
